/*
 * Checks is_admitted_client with the default program name against a table of folders, client paths
 * and expected answers.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "zolve/service/pipe/client_admission.hpp"

namespace zolve::service {
namespace {

TEST(ClientAdmission, OnlyTheDesktopProgramDirectlyInTheServiceFolderIsLetIn) {
    struct Case {
        std::string_view folder;
        std::string_view client;
        bool admitted;
    };
    // Trailing and doubled slashes still match, since pieces are compared. A wrong letter case, an
    // extra or missing folder level, a "." or ".." piece, or the " (deleted)" suffix that Linux
    // shows in /proc/<pid>/exe for a removed file all fail.
    const Case cases[] = {
        {"/opt/zolve", "/opt/zolve/zolve-desktop", true},
        {"/opt/zolve/", "//opt//zolve/zolve-desktop", true},
        {"/opt/zolve", "/opt/other/zolve-desktop", false},
        {"/opt/zolve", "/opt/zolve/bin/zolve-desktop", false},
        {"/opt/zolve", "/opt/zolve-desktop", false},
        {"/opt/zolve", "/opt/zolve/ZOLVE-DESKTOP", false},
        {"/opt/zolve", "/opt/zolve/zolve-desktop (deleted)", false},
        {"/opt/zolve", "/opt/zolve/../zolve/zolve-desktop", false},
        {"/opt/./zolve", "/opt/zolve/zolve-desktop", false},
        {"/opt/zolve", "/opt/Zolve/zolve-desktop", false},
        {"/", "/zolve-desktop", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_admitted_client(c.folder, c.client), c.admitted)
            << c.folder << " " << c.client;
    }
}

}  // namespace
}  // namespace zolve::service
