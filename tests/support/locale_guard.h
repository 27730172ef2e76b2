// Switches the number locale (LC_NUMERIC) for one scope to one whose decimal
// point is a comma, so tests can show that number parsing and printing keep
// to the C locale. An installed locale is used when there is one, else
// de_DE.UTF-8 is compiled with localedef into a temporary directory that
// LOCPATH names while the guard lives. The locale and LOCPATH before are
// restored at scope end.
#pragma once

#include <optional>
#include <string>

#include "support/temp_dir.h"

class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

    // False, after a test failure naming the package, when no such locale
    // could be had.
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string old_locale_;
    std::optional<std::string> old_locpath_;
    std::optional<TempDir> built_;
};
