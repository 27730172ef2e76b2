/*
 * This code holds the help texts of the applets and prints the one that belongs to the running
 * applet. ap_show_usage compares cur_applet_name with the table's names, writes the matching row
 * to kx_stderr and ends the run through applet_die_jump. It therefore has no way back to its
 * caller, with or without a match. The table is constant, so the only state it depends on is the
 * name and the exit status that the runners and applets keep.
 */
#include "applets/libap/applet_usage.h"

#include <cstring>

#include "applets/libap/applet_run.h"
#include "libpal/env/log2_entry.h"
#include "libpal/vfile/kxopen.h"

// One row per applet, by name; the synopsis is not printed while a full text
// exists.
extern constexpr ap_usage_row applet_usage_table[] = {
    {"awk",
     "[OPTIONS] [AWK_PROGRAM] [FILE]...",
     "\t-v VAR=VAL\tSet variable VAR to VAL before the program runs\n"
     "\t-F SEP\t\tUse SEP as the field separator\n"
     "\t-f FILE\t\tRead the program from FILE\n"
     "\t-E FILE\t\tAs -f, and end the options there\n"
     "\t-W ARG\t\tIgnored, with a warning",
     nullptr},
    {"cat",
     "[-u] [FILE]...",
     "Concatenate FILEs (- or none: standard input) onto standard output\n"
     "\n"
     "\t-u\tIgnored",
     "$ cat head.txt tail.txt\n"
     "first part\n"
     "last part"},
    {"cmp",
     "[-l | -s] [-n NUM] FILE1 [FILE2]",
     "Compare FILE1 with FILE2 (- or none: standard input)\n"
     "\n"
     "\t-l, --verbose\t\tList the position and the octal values of every differing byte\n"
     "\t-s, --quiet, --silent\tPrint nothing; the exit status tells the result\n"
     "\t-n, --bytes NUM\t\tCompare at most NUM bytes",
     nullptr},
    {"cp",
     "[-adfHiLlnPpRrsTuv] [-t DIR] SOURCE... DEST",
     "Copy SOURCE to DEST, or several SOURCEs into the directory DEST\n"
     "\n"
     "\t-a, --archive\t\t\tSame as -dpR\n"
     "\t-R, -r, --recursive\t\tCopy directories recursively\n"
     "\t-d, -P, --no-dereference\tCopy symbolic links as links (implied by -R)\n"
     "\t-L, --dereference\t\tFollow every symbolic link\n"
     "\t-H\t\t\t\tFollow symbolic links named on the command line\n"
     "\t-p\t\t\t\tKeep times, owner and permissions where possible\n"
     "\t-f, --force\t\t\tRemove a destination that cannot be opened and try again\n"
     "\t-i, --interactive\t\tAsk before overwriting\n"
     "\t-n, --no-clobber\t\tNever overwrite an existing file\n"
     "\t-l, --link\t\t\tMake hard links instead of copies\n"
     "\t-s, --symbolic-link\t\tMake symbolic links instead of copies\n"
     "\t-u, --update\t\t\tCopy only over an older destination\n"
     "\t-v, --verbose\t\t\tName every file copied\n"
     "\t-T, --no-target-directory\tTake DEST as a file, even when it is a directory\n"
     "\t-t, --target-directory DIR\tCopy every SOURCE into DIR\n"
     "\t--parents\t\t\tRecreate the source path below the directory DEST\n"
     "\t--remove-destination\t\tRemove an existing destination before copying",
     nullptr},
    {"crond",
     "-fbS -l N -L LOGFILE -c DIR",
     "\t-f\tRun in the foreground\n"
     "\t-b\tRun in the background (default)\n"
     "\t-S\tAccepted for compatibility\n"
     "\t-l N\tLog level shown in the start message (default 8)\n"
     "\t-L FILE\tAppend the log to FILE\n"
     "\t-c DIR\tDirectory of the crontab files (default ./crontabs)",
     nullptr},
    {"cut",
     "[OPTIONS] [FILE]...",
     "Print selected parts of each line of FILEs (- or none: standard input)\n"
     "\n"
     "\t-b LIST\tBytes in LIST\n"
     "\t-c LIST\tCharacters in LIST (counted as bytes)\n"
     "\t-f LIST\tFields in LIST\n"
     "\t-F LIST\tFields in LIST, split by a regular expression (default [[:space:]]+)\n"
     "\t-d SEP\tInput field delimiter (default tab)\n"
     "\t-O SEP\tOutput field delimiter (default: the input one, blank with -F)\n"
     "\t-s\tWith -f, leave out lines without a delimiter\n"
     "\t-D\tWrite fields in the order of LIST, repeats included\n"
     "\t-n\tIgnored\n"
     "\tLIST\tComma-separated N, N-M, N- or -M (positions count from 1)",
     "$ cut -d: -f1,3 /etc/passwd\n"
     "root:0\n"
     "daemon:1"},
    {"dos2unix",
     "[-ud] [FILE]",
     "Convert FILE in place (none: standard input to standard output) to Unix line ends\n"
     "\n"
     "\t-u\tTo Unix line ends (default)\n"
     "\t-d\tTo DOS line ends",
     nullptr},
    {"du",
     "[-abcHhkLlmsx] [-d N] [FILE]...",
     "Show the space used by each FILE (default .) and the directories below it\n"
     "\n"
     "\t-a\tShow files too\n"
     "\t-s\tShow only a total for each FILE\n"
     "\t-d N\tShow entries at most N levels below FILE\n"
     "\t-c\tShow a grand total\n"
     "\t-H\tFollow symbolic links named on the command line\n"
     "\t-L\tFollow every symbolic link\n"
     "\t-x\tStay on the file system of each FILE\n"
     "\t-l\tCount hard-linked files every time\n"
     "\t-b\tApparent sizes in bytes\n"
     "\t-h\tSizes in human-readable form (such as 4.0K or 1.5M)\n"
     "\t-m\tSizes in megabytes\n"
     "\t-k\tSizes in kilobytes (default; 512-byte units with POSIXLY_CORRECT)",
     "$ du -s /var/log\n"
     "1216\t/var/log"},
    {"echo",
     "[-neE] [ARG]...",
     "Write the ARGs, separated by blanks, to standard output\n"
     "\n"
     "\t-n\tNo newline at the end\n"
     "\t-e\tInterpret backslash escapes such as \\t and \\n\n"
     "\t-E\tDo not interpret backslash escapes (default)",
     "$ echo -e 'one\\ttwo'\n"
     "one\ttwo"},
    {"find",
     "[-HLP] [PATH]... [EXPRESSION]",
     "Walk PATHs (default .) and print the names that match EXPRESSION (default: every name)\n"
     "\n"
     "\t-follow, -L\t\tFollow symbolic links\n"
     "\t-H\t\t\tFollow symbolic links named as PATH\n"
     "\t-P\t\t\tDo not follow symbolic links (default)\n"
     "\t-depth\t\t\tVisit a directory's contents before the directory\n"
     "\t-mindepth N\t\tSkip names less than N levels below PATH\n"
     "\t-maxdepth N\t\tGo at most N levels below PATH\n"
     "\t-name PATTERN\t\tLast component matches the wildcard PATTERN\n"
     "\t-iname PATTERN\t\tAs -name, ignoring case\n"
     "\t-path PATTERN\t\tWhole name matches the wildcard PATTERN\n"
     "\t-ipath PATTERN\t\tAs -path, ignoring case\n"
     "\t-regex REGEX\t\tWhole name matches the regular expression REGEX\n"
     "\t-mtime DAYS\t\tModified DAYS days ago (+N: more, -N: less)\n"
     "\t-atime DAYS\t\tAccessed DAYS days ago\n"
     "\t-ctime DAYS\t\tStatus changed DAYS days ago\n"
     "\t-mmin MINS\t\tModified MINS minutes ago\n"
     "\t-amin MINS\t\tAccessed MINS minutes ago\n"
     "\t-cmin MINS\t\tStatus changed MINS minutes ago\n"
     "\t-newer FILE\t\tModified more recently than FILE\n"
     "\t-samefile FILE\t\tThe same file as FILE\n"
     "\t-size N[bck]\t\tSize is N 512-byte blocks, bytes (c) or kilobytes (k)\n"
     "\t-links N\t\tHas N links\n"
     "\t-empty\t\t\tEmpty file or directory\n"
     "\t-print\t\t\tPrint the name (default action)\n"
     "\t-delete\t\t\tDelete the file or empty directory (implies -depth)\n"
     "\t! EXPR\t\t\tTrue when EXPR is false\n"
     "\tEXPR1 [-a] EXPR2\tTrue when both are true\n"
     "\tEXPR1 -o EXPR2\t\tTrue when either is true\n"
     "\t( EXPR )\t\tGrouping",
     "$ find . -name '*.txt'\n"
     "./notes.txt\n"
     "./doc/readme.txt"},
    {"grep",
     "[-HhnlLoqvsrRiwFExczaI] [-m N] [-A|B|C N] { PATTERN | -e PATTERN... | -f FILE... } [FILE]...",
     "Print the lines of FILEs (- or none: standard input) that match PATTERN\n"
     "\n"
     "\t-e PATTERN\t\tPattern to match (repeatable)\n"
     "\t-f FILE\t\t\tRead patterns from FILE, one per line (repeatable)\n"
     "\t-F\t\t\tPATTERNs are fixed strings\n"
     "\t-E\t\t\tPATTERNs are extended regular expressions\n"
     "\t-i\t\t\tIgnore case\n"
     "\t-w\t\t\tMatch whole words only\n"
     "\t-x\t\t\tMatch whole lines only\n"
     "\t-v\t\t\tSelect lines that do not match\n"
     "\t-c\t\t\tPrint only the count of selected lines\n"
     "\t-l\t\t\tPrint only the names of files with a selected line\n"
     "\t-L\t\t\tPrint only the names of files without one\n"
     "\t-q\t\t\tPrint nothing; exit 0 at the first selected line\n"
     "\t-o\t\t\tPrint only the matching parts\n"
     "\t-n\t\t\tPrint line numbers\n"
     "\t-H\t\t\tPrint file names\n"
     "\t-h\t\t\tNever print file names\n"
     "\t-s\t\t\tDo not report files that cannot be opened\n"
     "\t-m N\t\t\tStop reading a file after N selected lines\n"
     "\t-r\t\t\tSearch directories recursively\n"
     "\t-R\t\t\tAs -r, following every symbolic link\n"
     "\t-A N, -B N, -C N\tAccepted, without effect\n"
     "\t-z, -a, -I\t\tAccepted, without effect",
     "$ grep -n root /etc/passwd\n"
     "1:root:x:0:0:root:/root:/bin/sh"},
    {"link",
     "FILE LINK",
     "Make LINK a hard link to FILE",
     nullptr},
    {"ln",
     "[-sfnbvT] [-S SUF] TARGET... LINK|DIR",
     "Make a link named LINK, or DIR/TARGET, to each TARGET\n"
     "\n"
     "\t-s\tSymbolic links instead of hard links\n"
     "\t-f\tRemove an existing link name first\n"
     "\t-n\tTake a LINK that is a link to a directory as a file\n"
     "\t-b\tRename an existing link name to a backup first\n"
     "\t-S SUF\tBackup suffix (default ~)\n"
     "\t-T\tLINK is never a directory\n"
     "\t-v\tName every link made",
     "$ ln -sv notes.txt latest\n"
     "'latest' -> 'notes.txt'"},
    {"ls",
     "[-1AaCxdLHRFplinshrSXvctuk] [-w WIDTH] [FILE]...",
     "List directory contents\n"
     "\n"
     "\t-1\t\t\t\tOne name per line\n"
     "\t-C\t\t\t\tColumns, filled top to bottom\n"
     "\t-x\t\t\t\tColumns, filled left to right\n"
     "\t-l\t\t\t\tLong format: links, owner, group, date, name\n"
     "\t-g\t\t\t\tAs -l, without the owner\n"
     "\t-n\t\t\t\tAs -l, with numeric owner and group\n"
     "\t--full-time\t\t\tAs -l, with the full date\n"
     "\t-a\t\t\t\tShow names that begin with a dot\n"
     "\t-A\t\t\t\tAs -a, without . and ..\n"
     "\t-d\t\t\t\tList directories themselves, not their contents\n"
     "\t-R\t\t\t\tRecurse into directories\n"
     "\t-i\t\t\t\tShow inode numbers\n"
     "\t-s\t\t\t\tShow allocated sizes\n"
     "\t-h\t\t\t\tSizes in human-readable form (with -s)\n"
     "\t-F\t\t\t\tAppend a file type indicator to names\n"
     "\t-p\t\t\t\tAppend / to directory names\n"
     "\t-Q\t\t\t\tPut names in double quotes\n"
     "\t-t\t\t\t\tSort by time, newest first\n"
     "\t-S\t\t\t\tSort by size, largest first\n"
     "\t-X\t\t\t\tSort by extension\n"
     "\t-v\t\t\t\tSort by version\n"
     "\t-r\t\t\t\tReverse the sort order\n"
     "\t-c\t\t\t\tUse the status change time (sorts by it without -l)\n"
     "\t-u\t\t\t\tUse the access time (sorts by it without -l)\n"
     "\t-L\t\t\t\tFollow every symbolic link\n"
     "\t-H\t\t\t\tFollow symbolic links named on the command line\n"
     "\t--group-directories-first\tDirectories before other names\n"
     "\t--color[=WHEN]\t\t\tColour the names: always, never or auto\n"
     "\t-w N\t\t\t\tOutput width N\n"
     "\t-k, -T N\t\t\tAccepted, without effect",
     nullptr},
    {"mv",
     "[-finTv] [-t DIR] SOURCE... DEST",
     "Rename SOURCE to DEST, or move SOURCEs into the directory DEST\n"
     "\n"
     "\t-f, --force\t\t\tNever ask before overwriting\n"
     "\t-i, --interactive\t\tAsk before overwriting\n"
     "\t-n, --no-clobber\t\tNever overwrite an existing file\n"
     "\t-T, --no-target-directory\tTake DEST as a file, even when it is a directory\n"
     "\t-t, --target-directory DIR\tMove every SOURCE into DIR\n"
     "\t-v, --verbose\t\t\tName every file moved",
     "$ mv -v draft.txt final.txt\n"
     "'draft.txt' -> 'final.txt'"},
    {"od",
     "[-aBbcDdeFfHhIiLlOosXxv] [[+]OFFSET[.][bB]] [FILE]...",
     "Write FILEs (- or none: standard input) in octal and other formats\n"
     "\n"
     "\t-a\t\tBytes as named characters\n"
     "\t-b\t\tBytes in octal\n"
     "\t-c\t\tBytes as characters\n"
     "\t-B, -o\t\t2-byte words in octal (default)\n"
     "\t-d\t\t2-byte words as unsigned decimals\n"
     "\t-s\t\t2-byte words as signed decimals\n"
     "\t-h, -x\t\t2-byte words in hexadecimal\n"
     "\t-D\t\t4-byte words as unsigned decimals\n"
     "\t-I, -i, -L, -l\t4-byte words as signed decimals\n"
     "\t-O\t\t4-byte words in octal\n"
     "\t-H, -X\t\t4-byte words in hexadecimal\n"
     "\t-f\t\t4-byte floating-point numbers\n"
     "\t-e, -F\t\t8-byte floating-point numbers\n"
     "\t-v\t\tShow every line, also repeated ones\n"
     "\tOFFSET\t\tSkip this many bytes (octal; hexadecimal after 0x; decimal with .; b: x512, B: x1024)",
     nullptr},
    {"parse",
     "[-n MAX] [-m MIN] [-d DELIMS] [-f FLAGS] FILE...",
     "\t-n MAX\t\tAt most MAX tokens per line\n"
     "\t-m MIN\t\tAt least MIN tokens per line\n"
     "\t-d DELIMS\tComment character, then the token delimiters\n"
     "\t-f FLAGS\tFlags of the line reader",
     nullptr},
    {"printf",
     "FORMAT [ARG]...",
     "Write the ARGs to standard output as FORMAT directs",
     "$ printf '%s has %d lines\\n' notes.txt 12\n"
     "notes.txt has 12 lines"},
    {"readlink",
     "[-fnv] FILE",
     "Print the target of the symbolic link FILE\n"
     "\n"
     "\t-f\tFollow every link to the canonical name\n"
     "\t-n\tNo newline after the name\n"
     "\t-v\tReport errors",
     nullptr},
    {"realpath",
     "FILE...",
     "Print absolute pathnames of FILEs",
     nullptr},
    {"rm",
     "[-irfRv] FILE...",
     "Remove FILEs\n"
     "\n"
     "\t-i\tAsk before every removal\n"
     "\t-f\tNever ask; ignore names that do not exist\n"
     "\t-R, -r\tRemove directories and their contents\n"
     "\t-v\tName every file removed",
     "$ rm -f old.log\n"
     "$ rm -r build"},
    {"rmdir",
     "[-pv] DIRECTORY...",
     "Remove each DIRECTORY when it is empty\n"
     "\n"
     "\t-p, --parents\t\t\tRemove the empty parents too\n"
     "\t-v, --verbose\t\t\tName every directory removed\n"
     "\t--ignore-fail-on-non-empty\tDo not report directories that are not empty",
     "$ rmdir -pv a/b\n"
     "rmdir: removing directory, 'a/b'\n"
     "rmdir: removing directory, 'a'"},
    {"sed",
     "[-i[SFX]] [-nrE] [-f FILE]... [-e CMD]... [FILE]...",
     "\t-e CMD\tAdd CMD to the script (repeatable)\n"
     "\t-f FILE\tAdd the lines of FILE to the script (repeatable)\n"
     "\t-i[SFX]\tEdit the FILEs in place, keeping a backup with suffix SFX when given\n"
     "\t-n\tPrint only what the script prints\n"
     "\t-r, -E\tExtended regular expressions (always on)\n"
     "\t\tWithout -e and -f the first argument is the script",
     "$ sed -n '2p' notes.txt\n"
     "second line\n"
     "$ sed 's/cat/dog/g' pets.txt\n"
     "dog and dog"},
    {"sleep",
     "[--] SECONDS|inf",
     "Wait SECONDS seconds, or for ever with inf",
     "$ sleep 1; echo awake\n"
     "awake"},
    {"sort",
     "[-nrughMcszbdfiV] [-k START[.OFS][OPTS][,END[.OFS][OPTS]]] [-t CHAR] [-o FILE] [FILE]...",
     "Sort the lines of FILEs (- or none: standard input)\n"
     "\n"
     "\t-n\t\t\tNumeric\n"
     "\t-g\t\t\tGeneral numeric (floating point, inf, nan)\n"
     "\t-h\t\t\tHuman-readable numbers (2K 1G)\n"
     "\t-M\t\t\tMonth names\n"
     "\t-V\t\t\tVersion numbers\n"
     "\t-r\t\t\tReverse\n"
     "\t-u\t\t\tKeep only the first of lines with equal keys\n"
     "\t-c\t\t\tOnly check the order; exit 1 when not sorted\n"
     "\t-s\t\t\tStable: equal lines keep their order\n"
     "\t-z\t\t\tLines end with NUL, in and out\n"
     "\t-b\t\t\tIgnore blanks around keys\n"
     "\t-d\t\t\tKeys hold only blanks, letters and digits\n"
     "\t-f\t\t\tFold keys to upper case\n"
     "\t-i\t\t\tKeys hold only printable characters\n"
     "\t-t CHAR\t\t\tField separator\n"
     "\t-k KEY\t\t\tSort key (repeatable)\n"
     "\t-o FILE\t\t\tWrite the result to FILE\n"
     "\t-m, -S N, -T DIR\tAccepted, without effect",
     "$ sort -t: -k3n /etc/group\n"
     "root:x:0:\n"
     "daemon:x:1:"},
    {"split",
     "[OPTIONS] [INPUT [PREFIX]]",
     "\t-b N[bkmg]\tPieces of N bytes\n"
     "\t-l N\t\tPieces of N lines (default 1000)\n"
     "\t-a N\t\tSuffixes of N letters (default 2)\n"
     "\t\t\tINPUT - or none: standard input; PREFIX default x",
     "$ split -l 500 big.txt part_\n"
     "$ ls\n"
     "big.txt  part_aa  part_ab"},
    {"tr",
     "[-cds] STRING1 [STRING2]",
     "Translate, squeeze or delete bytes of standard input onto standard output\n"
     "\n"
     "\t-c, -C\tTake the complement of STRING1\n"
     "\t-d\tDelete bytes in STRING1\n"
     "\t-s\tSqueeze runs of a repeated byte into one\n"
     "\t\tSTRINGs may hold ranges a-z, \\ escapes and classes such as [:upper:]",
     "$ echo hello | tr a-z A-Z\n"
     "HELLO"},
    {"uniq",
     "[-cduiz] [-f N] [-s N] [-w N] [INPUT [OUTPUT]]",
     "Drop repeated adjacent lines of INPUT (- or none: standard input)\n"
     "\n"
     "\t-c\tPut the count of each line in front\n"
     "\t-d\tOnly lines that repeat\n"
     "\t-u\tOnly lines that do not repeat\n"
     "\t-i\tIgnore case\n"
     "\t-z\tEnd output lines with NUL\n"
     "\t-f N\tSkip N fields before comparing\n"
     "\t-s N\tSkip N characters before comparing\n"
     "\t-w N\tCompare at most N characters",
     "$ uniq -c fruit.txt\n"
     "      2 apple\n"
     "      1 pear"},
    {"unix2dos",
     "[-ud] [FILE]",
     "Convert FILE in place (none: standard input to standard output) to DOS line ends\n"
     "\n"
     "\t-u\tTo Unix line ends\n"
     "\t-d\tTo DOS line ends (default)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Callers use this as the end of their argument checks: argv_single, for one, reads its operand
// right after the call and relies on not coming back. Both ways out must therefore stay calls of
// applet_die_jump. The status is not chosen here; it is the one the runner gives a run that dies,
// which under run_applet is applet_exit_status, 1 unless the applet has changed it, and under
// run_applet_nohelp is 255. An applet that wants another status for wrong usage under run_applet
// must set applet_exit_status before the call.
void ap_show_usage(void)
{
    // The row with the null name ends the search, so it must stay last and new rows go above it.
    // The walk is linear and does not depend on the alphabetical order, which only helps readers.
    // If a name stood in the table twice, the first row would be shown, because the run ends
    // there.
    for (const ap_usage_row *row = applet_usage_table; row->name; row++) {
        // The whole name must match, with case: "dos2unix" and "unix2dos" each find their own row,
        // which differ in the stated default. Before the first run the name is "", which equals no
        // row and so leads to the end of the table. An applet added under a new name needs a row
        // with exactly that spelling to show any help.
        if (strcmp(row->name, cur_applet_name) != 0)
            continue;
        // The synopsis stands in only for a row whose full text is null. An option described in
        // the full text should thus make sense without the synopsis, and a change to the options
        // has to be made in both columns to keep them in step.
        const char *text = row->full ? row->full : row->trivial;
        // A row may leave out both texts, and then only its example is printed. The text goes
        // through "%s" and not as the format itself, because help texts may hold percent signs.
        // The format also adds the final newline, so the table's texts end without one.
        if (text)
            kxfile_printf(kx_stderr, "%s\n", text);
        // The example follows directly after the help text with no blank line or heading between
        // them. For "cat" both parts appear, for "cmp" only the first, since its example is null.
        // Here the "%s" matters in practice: the example for "printf" contains %s and %d, which
        // must come out as written and not take arguments.
        if (row->example)
            kxfile_printf(kx_stderr, "%s\n", row->example);
        // Leaving from inside the loop keeps the message below for names without a row. The jump
        // runs a die hook when the applet has set one, so an applet that asks for its usage
        // halfway through its setup still gets its cleanup. The runner flushes kx_stderr at the
        // end of the run, so no flush is needed here.
        applet_die_jump();
    }
    // Reached when no row has the current name. The user then sees no usage text on kx_stderr;
    // only this debug log entry tells that the table has no row.
    LOG2(LOG2_DBG, "tag", "no help\n");
    // The run ends in the same way as after a printed usage, so the caller of the applet cannot
    // tell the two cases apart by the status.
    applet_die_jump();
}
