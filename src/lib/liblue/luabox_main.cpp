/*
 * Runs a stand-alone Lua interpreter as a callable command. luabox_lua_main prepares the host,
 * creates a state and calls luabox_lua_pmain in protected mode. That function parses the options,
 * opens the libraries, then runs the environment chunk, the options, the script and the
 * interactive loop in this order, ending at the first failure before the loop. Chunks run through
 * luabox_docall, which adds the traceback handler and the SIGINT handling, and luabox_report
 * prints what went wrong. The message prefix and the interrupt target are process-wide, so each is
 * saved and put back around a nested run.
 */
#include "liblue/luabox_main.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "libpal/os/os_exe.h"
#include "libpal/vfile/kxfile.h"
#include "liblue/luabox.h"
#include "liblue/luabox_archive.h"
#include "liblue/luabox_lib.h"

namespace {

constexpr char k_usage[] =
    "usage: %s [options] [script [args]]\n"
    "Available options are:\n"
    "  -e stat   execute string 'stat'\n"
    "  -i        enter interactive mode after executing 'script'\n"
    "  -l mod    require library 'mod' into global 'mod'\n"
    "  -l g=mod  require library 'mod' into global 'g'\n"
    "  -v        show version information\n"
    "  -E        ignore environment variables\n"
    "  -W        turn warnings on\n"
    "  --        stop handling options\n"
    "  -         stop handling options and execute stdin\n";

// One fgets takes at most 511 bytes plus the terminator; the rest of a longer input line arrives
// with the next read.
constexpr int k_line_size = 512;

// Option flags.
constexpr int k_opt_error = 1;
// The flags from here on are bits, while k_opt_error is returned alone, which lets the main
// function test it with ==. Option -i sets its own bit and that of -v: 2 | 4 = 6.
constexpr int k_opt_i = 2;
constexpr int k_opt_v = 4;
constexpr int k_opt_e = 8;
constexpr int k_opt_E = 16;

const char *g_progname = "lua";  // prefix of messages; none in the interactive loop
// A signal handler receives only the signal number, so luabox_docall leaves the state to interrupt
// here.
lua_State *g_sigint_target = nullptr;

void luabox_message(const char *name, const char *msg)
{
    if (name) {
        fprintf(stderr, "%s: ", name);
        fflush(stderr);
    }
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
}

// Reports the message on top of the stack after a failure, and pops it.
int luabox_report(lua_State *L, int status)
{
    if (status != LUA_OK) {
        // Null when the error value is neither a string nor a number. That can reach this point
        // from the outermost protected call, which has no message handler.
        const char *msg = lua_tostring(L, -1);
        luabox_message(g_progname, msg ? msg : "(error object is not a string)");
        lua_pop(L, 1);
    }
    return status;
}

// Lua calls this where the error is raised, before the stack unwinds, so the traceback still shows
// the failing calls. An error object whose __tostring yields a string is returned as that string,
// without a traceback.
int luabox_msghandler(lua_State *L)
{
    const char *msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // Level 1 leaves this handler itself out of the traceback.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

void luabox_sigint_hook(lua_State *L, lua_Debug *)
{
    // The hook goes first: left in place, it would fire again on the next event and raise a second
    // error.
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted!");
}

// In the signal handler: the next hook event of the running state raises
// the error; a second SIGINT before that takes the default action.
void luabox_sigint_action(int signo)
{
    signal(signo, SIG_DFL);
    // Raising an error inside a signal handler is not possible, so only a hook is set. The call,
    // return, line and count-1 masks together make it fire at the next thing the state executes.
    lua_sethook(g_sigint_target, luabox_sigint_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, 1);
}

// A protected call with the message handler beneath the function; SIGINT
// interrupts it, and whatever SIGINT did before comes back after it.
int luabox_docall(lua_State *L, int nargs, int nresults)
{
    // The stack index of the function. With 5 values and nargs 2 it is 3; the handler is inserted
    // there and the function moves up to 4.
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, luabox_msghandler);
    lua_insert(L, base);
    lua_State *outer = g_sigint_target;
    // The target is set before the handler is installed and put back after the handler is removed,
    // so the handler does not run with another state's target.
    g_sigint_target = L;
    struct sigaction act = {}, old = {};
    act.sa_handler = luabox_sigint_action;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, &old);
    int status = lua_pcall(L, nargs, nresults, base);
    sigaction(SIGINT, &old, nullptr);
    g_sigint_target = outer;
    // The handler still lies beneath the results or the error message; removing it leaves just
    // those for the caller.
    lua_remove(L, base);
    return status;
}

// Takes the status of a load, so a chunk that did not compile and one that failed while running
// are reported the same way. The top of the stack is the chunk or the message.
int luabox_dochunk(lua_State *L, int status)
{
    if (status == LUA_OK) status = luabox_docall(L, 0, 0);
    return luabox_report(L, status);
}

int luabox_dostring(lua_State *L, const char *text, const char *name)
{
    return luabox_dochunk(L, luaL_loadbuffer(L, text, strlen(text), name));
}

// require of mod into the global of the same name, or "g=mod" into g.
int luabox_dolibrary(lua_State *L, const char *spec)
{
    const char *eq = strchr(spec, '=');
    const char *mod = eq ? eq + 1 : spec;
    lua_getglobal(L, "require");
    lua_pushstring(L, mod);
    int status = luabox_docall(L, 1, 1);
    if (status == LUA_OK) {
        // For "j=json" the module is "json" and the first 1 byte, "j", is the global's name;
        // without '=' the whole text serves as both.
        lua_pushlstring(L, spec, eq ? size_t(eq - spec) : strlen(spec));
        // The name goes beneath the module because lua_setglobal pops the value on top. The name
        // stays on the stack while its pointer is in use, and is popped afterwards.
        lua_insert(L, -2);
        lua_setglobal(L, lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    return luabox_report(L, status);
}

void print_usage(const char *bad)
{
    fprintf(stderr, "%s: ", g_progname);
    if (bad[1] == 'e' || bad[1] == 'l')
        fprintf(stderr, "'%s' needs argument\n", bad);
    else
        fprintf(stderr, "unrecognized option '%s'\n", bad);
    fprintf(stderr, k_usage, g_progname);
    fflush(stderr);
}

// The options before the script. *script: its index, 0 without one, -1
// without even argv[0]; after a bad option the index of that option.
int collect_args(char **argv, int *script)
{
    if (!argv[0]) {
        *script = -1;
        return 0;
    }
    if (argv[0][0]) g_progname = argv[0];
    int args = 0;
    // *script follows the argument being looked at, so each early return leaves the right index.
    // For "lua -e x=1 a.lua b" the text at 2 is passed over and the result is 3.
    for (int i = 1; argv[i]; i++) {
        *script = i;
        const char *a = argv[i];
        if (a[0] != '-') return args;
        switch (a[1]) {
        case '-':
            if (a[2]) return k_opt_error;
            *script = i + 1;
            return args;
        case '\0':
            return args;  // "-": the standard input is the script
        case 'E':
            if (a[2]) return k_opt_error;
            args |= k_opt_E;
            break;
        case 'W':
            // Only checked here; run_args turns warnings on, so its place among the -e and -l
            // options counts.
            if (a[2]) return k_opt_error;
            break;
        case 'i':
            args |= k_opt_i;
            [[fallthrough]];
        case 'v':
            if (a[2]) return k_opt_error;
            args |= k_opt_v;
            break;
        case 'e':
            args |= k_opt_e;
            [[fallthrough]];
        case 'l':
            if (!a[2]) {
                i++;
                // *script was set before the step forward and still names the option, so the usage
                // message quotes "-e" and not what follows it. A text that begins with '-' has to
                // be joined to the option.
                if (!argv[i] || argv[i][0] == '-') return k_opt_error;
            }
            break;
        default:
            return k_opt_error;
        }
    }
    *script = 0;
    return args;
}

// -e, -l and -W in their order, up to the option limit; false after the
// first failure.
bool run_args(lua_State *L, char **argv, int limit)
{
    for (int i = 1; i < limit; i++) {
        int option = argv[i][1];
        if (option == 'W') {
            lua_warning(L, "@on", 0);
            continue;
        }
        // The other options have already taken effect through the flags.
        if (option != 'e' && option != 'l') continue;
        const char *extra = argv[i] + 2;
        // The text is either joined to the option ("-lfoo") or the next argument. collect_args has
        // made sure that it exists, and the step keeps it from being read as an option.
        if (!*extra) extra = argv[++i];
        int status = option == 'e' ? luabox_dostring(L, extra, "=(command line)") : luabox_dolibrary(L, extra);
        if (status != LUA_OK) return false;
    }
    return true;
}

// arg[i - script] = argv[i]: the script at 0, its arguments from 1.
void create_arg_table(lua_State *L, char **argv, int argc, int script)
{
    // Only size hints. For "lua -i a.lua x y", argc is 5 and script 2: narr is 2 and nrec 3, with
    // "lua" at arg[-2], "a.lua" at arg[0] and "y" at arg[2].
    int narr = argc - script - 1, nrec = script + 1;
    lua_createtable(L, narr > 0 ? narr : 0, nrec > 0 ? nrec : 0);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
}

// Reads the global again instead of argv, so changes that earlier chunks made to the table reach
// the script. Leaves the n arguments on the stack and returns n.
int push_script_args(lua_State *L)
{
    if (lua_getglobal(L, "arg") != LUA_TTABLE) luaL_error(L, "'arg' is not a table");
    int n = int(luaL_len(L, -1));
    luaL_checkstack(L, n + 3, "too many arguments to script");
    // The table sinks one slot with each push, so at step i it is found at -i; at the end it lies
    // at -n - 1 and is removed.
    for (int i = 1; i <= n; i++) lua_rawgeti(L, -i, i);
    lua_remove(L, -n - 1);
    return n;
}

int handle_script(lua_State *L, char **argv)
{
    const char *name = argv[0];
    // argv starts at the script here, so argv[-1] is the argument before it. In "lua -- -" the
    // name means a file called "-".
    if (strcmp(name, "-") == 0 && strcmp(argv[-1], "--") != 0) name = nullptr;  // the standard input
    int status = luabox_loadfilex(L, name, nullptr);
    if (status == LUA_OK) {
        int n = push_script_args(L);
        status = luabox_docall(L, n, LUA_MULTRET);
    }
    return luabox_report(L, status);
}

int handle_luainit(lua_State *L)
{
    const char *name = "=LUA_INIT_5_4";
    // The leading '=' makes Lua show the chunk name as it stands; name + 1 skips it to get the
    // variable's name. The versioned variable wins over the plain one.
    const char *init = os_getenv(name + 1);
    if (!init) {
        name = "=LUA_INIT";
        init = os_getenv(name + 1);
    }
    if (!init) return LUA_OK;
    if (init[0] == '@') return luabox_dochunk(L, luabox_loadfilex(L, init + 1, nullptr));
    return luabox_dostring(L, init, name);
}

// The interactive loop ----------------------------------------------------

// Prompts (after what scripts wrote), reads one line into a string: 1, or
// 0 without input. A first line "=expr" becomes "return expr".
int luabox_pushline(lua_State *L, bool first)
{
    if (lua_getglobal(L, first ? "_PROMPT" : "_PROMPT2") == LUA_TNIL) {
        lua_pop(L, 1);
        lua_pushstring(L, first ? "> " : ">> ");
    } else {
        // The prompt may be any value; its string form is pushed above it and the original
        // removed.
        luaL_tolstring(L, -1, nullptr);
        lua_remove(L, -2);
    }
    kxfile_flush(kx_stdout);
    fputs(lua_tostring(L, -1), stdout);
    fflush(stdout);
    lua_pop(L, 1);
    char line[k_line_size];
    if (!fgets(line, sizeof line, stdin)) return 0;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    if (first && line[0] == '=')
        lua_pushfstring(L, "return %s", line + 1);
    else
        lua_pushlstring(L, line, len);
    return 1;
}

// The line as an expression whose value is printed.
int add_return(lua_State *L)
{
    // Line "1+2" is tried as "return 1+2;". On success the chunk replaces this text; on failure
    // the text and the message are both popped, leaving the line alone for multi_line.
    const char *text = lua_pushfstring(L, "return %s;", lua_tostring(L, -1));
    int status = luaL_loadbuffer(L, text, strlen(text), "=stdin");
    if (status == LUA_OK)
        lua_remove(L, -2);
    else
        lua_pop(L, 2);
    return status;
}

bool incomplete(lua_State *L, int status)
{
    if (status != LUA_ERRSYNTAX) return false;
    size_t len;
    const char *msg = lua_tolstring(L, -1, &len);
    // Lua ends a syntax error with "<eof>" when the input stopped too early, as after "for i=1,2
    // do". The message is popped only in that case; otherwise it stays for the report.
    if (len < 5 || strcmp(msg + len - 5, "<eof>") != 0) return false;
    lua_pop(L, 1);
    return true;
}

// A statement, with continuation lines while it is incomplete.
int multi_line(lua_State *L)
{
    for (;;) {
        size_t len;
        const char *text = lua_tolstring(L, 1, &len);
        int status = luaL_loadbuffer(L, text, len, "=stdin");
        if (!incomplete(L, status) || !luabox_pushline(L, false)) return status;
        // The stack holds the text so far and the new line. The newline is moved between them and
        // the three are joined into one string, back at index 1, where the next round reads it.
        lua_pushliteral(L, "\n");
        lua_insert(L, -2);
        lua_concat(L, 3);
    }
}

// The chunk of the next input, or -1 at its end.
int load_line(lua_State *L)
{
    lua_settop(L, 0);
    if (!luabox_pushline(L, true)) return -1;
    int status = add_return(L);
    if (status != LUA_OK) status = multi_line(L);
    // Drops the source line beneath the chunk or the error message.
    lua_remove(L, 1);
    return status;
}

void print_results(lua_State *L)
{
    // load_line emptied the stack and the call consumed the chunk, so everything left is a result.
    int n = lua_gettop(L);
    if (n == 0) return;
    luaL_checkstack(L, LUA_MINSTACK, "too many results to print");
    lua_getglobal(L, "print");
    lua_insert(L, 1);
    // A script may have replaced print; a failure in it is shown and the loop goes on.
    if (lua_pcall(L, n, 0, 0) != LUA_OK)
        luabox_message(g_progname, lua_pushfstring(L, "error calling 'print' (%s)", lua_tostring(L, -1)));
}

void luabox_repl(lua_State *L)
{
    const char *name = g_progname;
    g_progname = nullptr;
    int status;
    while ((status = load_line(L)) != -1) {
        // A load failure skips this call and goes straight to the report.
        if (status == LUA_OK) status = luabox_docall(L, 0, LUA_MULTRET);
        if (status == LUA_OK)
            print_results(L);
        else
            luabox_report(L, status);
    }
    lua_settop(L, 0);
    kxfile_flush(kx_stdout);
    fputs("\n", stdout);
    fflush(stdout);
    g_progname = name;
}

// The protected main: argument count and vector in, true when every step
// succeeded.
int luabox_lua_pmain(lua_State *L)
{
    int argc = int(lua_tointeger(L, 1));
    auto **argv = static_cast<char **>(lua_touserdata(L, 2));
    int script = 0;
    int args = collect_args(argv, &script);
    int limit = script > 0 ? script : argc;
    luaL_checkversion(L);
    if (args == k_opt_error) {
        print_usage(argv[script]);
        // Returning nothing gives the caller nil for the one result it asked for, which becomes
        // exit code 1. The early returns below work the same way.
        return 0;
    }
    if (args & k_opt_v) luabox_print_version();
    if (args & k_opt_E) {
        // Set before the libraries are opened, because Lua's package opener reads this field when
        // it builds the search paths.
        lua_pushboolean(L, 1);
        lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");
    }
    luabox_openlibs(L);
    create_arg_table(L, argv, argc, script);
    // luabox_lua_main stopped the collector; it starts again once the libraries and the arg table
    // exist.
    lua_gc(L, LUA_GCRESTART);
    lua_gc(L, LUA_GCGEN, 0, 0);
    if (!(args & k_opt_E) && handle_luainit(L) != LUA_OK) return 0;
    if (!run_args(L, argv, limit)) return 0;
    if (script > 0 && handle_script(L, argv + script) != LUA_OK) return 0;
    if (args & k_opt_i) {
        luabox_repl(L);
    } else if (script < 1 && !(args & (k_opt_e | k_opt_v))) {
        luabox_print_version();
        luabox_repl(L);
    }
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

void luabox_print_version(void)
{
    printf("%s kex%s\n", LUA_COPYRIGHT, luaL_isvfile() ? "_vfile" : "");
    fflush(stdout);
}

int luabox_lua_main(int argc, char **argv)
{
    const char *outer_name = g_progname;
    // A command started inside an interactive loop would otherwise inherit its null prefix.
    g_progname = "lua";
    luabox_set_archive(luabox_archive_data(), luabox_archive_size());
    bool owner = !luabox_is_init();  // a lua command inside a script leaves the host to the outer one
    luabox_init(argc, argv);
    int rc = 1;
    if (lua_State *L = luabox_newstate()) {
        lua_gc(L, LUA_GCSTOP);
        lua_pushcfunction(L, luabox_lua_pmain);
        // None of these three pushes allocates, so no Lua error can arise outside the protected
        // call.
        lua_pushinteger(L, argc);
        lua_pushlightuserdata(L, argv);
        int status = lua_pcall(L, 2, 1, 0);
        // Read before the report, which pops the message. An error message also counts as true, so
        // the exit code depends on the status as well.
        bool result = lua_toboolean(L, -1);
        luabox_report(L, status);
        luabox_close_hook(L);
        lua_close(L);
        rc = status == LUA_OK && result ? 0 : 1;
    } else {
        luabox_message(argv[0], "cannot create state: not enough memory");
    }
    if (owner) luabox_uninit();
    g_progname = outer_name;
    return rc;
}
