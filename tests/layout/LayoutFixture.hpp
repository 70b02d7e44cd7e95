// A test run in each of the two layouts, from nothing: the Mac layout below
// a fresh temporary domain (ZAV_LOCAL_DOMAIN_ROOT), and the Linux folders
// with ZAV_LOCAL_DOMAIN_ROOT unset. The test build's Linux folders lie below
// ZAV_TEST_LINUX_ROOT in the build tree (never the machine's own): this
// process's libraries and zavrec_test_folders were built with them.
#pragma once

#include "ToolFixture.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace layouttest {

enum class Layout { Mac, Linux };

inline const std::string kLinuxRoot = ZAV_TEST_LINUX_ROOT;
inline const std::string kFoldersTool = ZAV_TEST_FOLDERS_TOOL;

class LayoutTest : public ::testing::TestWithParam<Layout> {
  protected:
    void SetUp() override
    {
        zavtest::removeTree(kLinuxRoot);
        if (GetParam() == Layout::Mac) {
            domain_ = std::make_unique<zavtest::TempDomain>();
            top_ = domain_->root();
            prefs_ = domain_->prefsDir();
            apps_ = domain_->appsDir();
            marker_ = top_ + "/Users/Shared/.debug";
            tool_ = tooltest::kTool;
        } else {
            if (const char *root = std::getenv("ZAV_LOCAL_DOMAIN_ROOT")) saved_ = root;
            unsetenv("ZAV_LOCAL_DOMAIN_ROOT");
            zavtest::makeDirs(kLinuxRoot);
            top_ = kLinuxRoot;
            prefs_ = kLinuxRoot + "/var/lib/zavreclib";
            apps_ = kLinuxRoot + "/opt";
            marker_ = kLinuxRoot + "/etc/zavreclib/debug";
            tool_ = kFoldersTool;
        }
        store_ = prefs_ + "/" + zavtest::storeFileName();
        zavtest::clearSyslogLines();
    }

    void TearDown() override
    {
        domain_.reset();
        if (saved_) setenv("ZAV_LOCAL_DOMAIN_ROOT", saved_->c_str(), 1);
        zavtest::removeTree(kLinuxRoot);
    }

    // Everything below the layout's top folder, as paths relative to it:
    // nothing at all while no call has made anything.
    std::vector<std::string> everything() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(top_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            found.push_back(std::filesystem::relative(it->path(), top_).string());
        return found;
    }

    // The Preferences folder's first folder below the top (Library, var),
    // which a writer makes with it.
    std::string preferencesBranch() const
    {
        return top_ + "/" + std::filesystem::relative(prefs_, top_).begin()->string();
    }

    tooltest::Result tool(const std::vector<std::string> &args) const
    {
        return tooltest::run(tool_, args);
    }

    std::string top_, prefs_, apps_, marker_, store_, tool_;

  private:
    std::unique_ptr<zavtest::TempDomain> domain_;
    std::optional<std::string> saved_;
};

inline void PrintTo(Layout layout, std::ostream *os)
{
    *os << (layout == Layout::Mac ? "the Mac layout" : "the Linux folders");
}

inline std::string layoutName(const ::testing::TestParamInfo<Layout> &info)
{
    return info.param == Layout::Mac ? "MacBelowRoot" : "LinuxFolders";
}

} // namespace layouttest
