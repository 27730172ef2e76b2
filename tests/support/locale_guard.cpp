/*
 * Finds a numeric locale with a decimal comma by trying the installed names first and compiling
 * one as the fallback. The destructor puts LC_NUMERIC and LOCPATH back from the values saved at
 * the start.
 */
#include "support/locale_guard.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "support/child_run.h"

namespace {

const char *const k_installed[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
const char k_built[] = "de_DE.UTF-8";

// Acceptance by setlocale is not enough; the decimal point must really be a comma.
bool use(const char *name) { return setlocale(LC_NUMERIC, name) && strcmp(localeconv()->decimal_point, ",") == 0; }

}  // namespace

CommaLocale::CommaLocale()
{
    const char *old = setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since a later setlocale may overwrite the string.
    old_locale_ = old ? old : "C";
    if (const char *path = getenv("LOCPATH"))
        old_locpath_ = path;
    for (const char *name : k_installed)
        if ((ok_ = use(name)))
            return;
    built_.emplace();
    std::string out = built_->file(k_built);
    ChildResult r = run_in_child([&] {
        execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), (char *)nullptr);
        return 127;
    });
    setenv("LOCPATH", built_->path().c_str(), 1);
    // Loading the locale decides success; the localedef status only goes into the message.
    if (!(ok_ = use(k_built)))
        ADD_FAILURE() << "no locale with a decimal comma (localedef status " << r.status << ": " << r.err
                      << "); install the Debian package locales";
}

CommaLocale::~CommaLocale()
{
    setlocale(LC_NUMERIC, old_locale_.c_str());
    if (old_locpath_)
        setenv("LOCPATH", old_locpath_->c_str(), 1);
    else
        unsetenv("LOCPATH");
}
