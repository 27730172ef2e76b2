// Restores the process working directory at scope end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

class CwdGuard {
public:
    // An empty saved_ means that getcwd failed; the destructor then leaves the directory alone.
    CwdGuard() { saved_ = getcwd(buf_, sizeof buf_) ? buf_ : ""; }
    ~CwdGuard()
    {
        if (!saved_.empty()) {
            // A failed return is reported as a test failure without throwing.
            EXPECT_EQ(chdir(saved_.c_str()), 0);
        }
    }
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

private:
    char buf_[PATH_MAX];
    std::string saved_;
};
