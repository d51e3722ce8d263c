// Install, update, remove and the latest-version query through the fakes: events, reports, log
// lines and commands in order, the undo, and the files left behind.
#include <gtest/gtest.h>

#include "pkgd/uuid.hpp"
#include "rig.hpp"

namespace pkgd::testing {
namespace {

struct Scene {
    Rig rig;
    std::string feed =
        "Package: hello\nVersion: 1.0\nFilename: hello_1.0_arm.ipk\nSize: 1000\nMaintainer: ACME\n";
    std::string ipk = hello_ipk();
    std::string list = "/usr/bin/hello\n/etc/init.d/hello\n";
    operation_info op = Rig::new_operation();
    pkg_info& pkg = *op.pkg;

    Scene() {
        rig.write("/etc/opkg/opkg.pem", test_pki().ca.cert_pem);
        pkg.url = "https://u:urlpw@feed.example/feed/hello_1.0_arm.ipk";
        pkg.password = "s3cret";
        pkg.id = "3";
        pkg.object_name = "pkg.3";
        rig.effects["update"] = [this] { rig.write("/usr/lib/opkg/lists/ipklist", feed); };
        rig.effects["download"] = [this] { rig.write("/tmp/hello_1.0_arm.ipk", ipk); };
        rig.effects["install"] = [this] {
            rig.write("/usr/lib/opkg/info/hello.control", "");
            rig.write("/usr/lib/opkg/info/hello.list", list);
        };
    }
    // Events, reports and log lines, shortened to "event N", "report N" and "log <reason>", in
    // order and joined by "|".
    std::string story() const {
        std::string out;
        for (const std::string& j : rig.journal) {
            const std::size_t why = j.find("failed for ");
            if (j.starts_with("event") || j.starts_with("report"))
                out += "|" + j.substr(0, j.find(' ', j.find(' ') + 1));
            if (j.starts_with("log"))
                out += why == std::string::npos ? "|" + j.substr(0, j.find(' ', 4))
                                                : "|log " + std::string(chomp(j.substr(why + 11)));
        }
        return out.substr(1);
    }
    bool ran(const std::string& command) const { return !rig.only("run " + command).empty(); }
};
struct Operation : Scene, ::testing::Test {};
using scene_edit = std::function<void(Scene&)>;

// Failures the engine sandbox cannot bring about; its table shows the others with the real tools.
TEST_F(Operation, InstallFailuresReportAnnounceAndUndo) {
    const std::vector<std::tuple<std::string, scene_edit, std::string>> rows{
        {"path", [](Scene& t) { t.pkg.url = "x.ipk"; }, "report 9017|event 7|log irregular pathname."},
        {"feed", [](Scene& t) { t.feed = "Filename: other.ipk\n"; },
         "report 9003|event 7|log unable to retrieve package information from Packages.gz."},
        {"unit", [](Scene& t) { t.op.operate_duid = 5; },
         "report 9017|event 7|log unable to get deployment unit information."},
        {"memory", [](Scene& t) { t.feed += "Size: 0\n"; }, "log insufficient memory.|report 9027|event 7"},
        {"environment", [](Scene& t) { t.feed += "Section: LXC\n", t.rig.refused_instance = 8; },
         "event 6|event 21|log update Execution Environment information failed.|report 9001|event 9"},
    };
    for (const auto& [id, edit, tail] : rows) {
        SCOPED_TRACE(id);
        Scene t;
        edit(t);
        EXPECT_EQ(package_opkg_install_operate(t.rig.ctx, t.op), -1);
        EXPECT_EQ(t.story(), "event 20|log Start|" + tail);
        EXPECT_EQ(t.ran("opkg remove hello"), id == "environment");
        EXPECT_EQ(t.ran("opkg install"), id == "environment");
        EXPECT_EQ(t.rig.only("delete 0").size(), id == "path" ? 0u : 1u);
        EXPECT_FALSE(t.rig.exists("/usr/local/package/pkg/3") || t.rig.exists("/usr/local/package/du/7"));
        EXPECT_FALSE(t.rig.exists("/tmp/hello_1.0_arm.ipk") || t.rig.exists("/tmp/.ipk.conf"));
    }
}

TEST_F(Operation, InstallSucceedsWithoutLeakingSecrets) {
    pkg.disable_autostart = 1;
    ASSERT_EQ(package_opkg_install_operate(rig.ctx, op), 0);
    EXPECT_EQ(story(), "event 20|log Start|event 6|event 21|report 0|event 8|log Install");
    EXPECT_TRUE(ran("opkg download https://feed.example/feed/hello_1.0_arm.ipk -f " + rig.root +
                    "/tmp/.ipk.conf -e 3600"));
    for (const std::string& j : rig.journal)
        EXPECT_TRUE(j.find("s3cret") + j.find("urlpw") == 2 * std::string::npos) << j;
    struct stat st {};
    EXPECT_TRUE(::stat((rig.root + "/usr/local/package/pkg/3").c_str(), &st) == 0 &&
                (st.st_mode & 0777) == 0600);
    EXPECT_TRUE(rig.exists("/usr/local/package/du/7") && rig.exists("/usr/local/package/eu/8"));
    EXPECT_EQ(rig.only("autostart"), strings{"autostart 8 0"});
    EXPECT_EQ(pkg.du.files, "/usr/bin/hello;/etc/init.d/hello;");
    EXPECT_TRUE(pkg.eu.at(0).euid == ".8" && pkg.eu.at(0).name == "hello");
    EXPECT_EQ(pkg.du.uuid, lcm_uuid_text("hello.ACME", 0, 0));
    EXPECT_EQ(op.operate_duid, 7);
    EXPECT_FALSE(rig.exists("/tmp/hello_1.0_arm.ipk") || rig.exists("/tmp/.ipk.conf"));
}

TEST_F(Operation, EnvironmentPackageAndStoredDeploymentUnit) {
    feed += "Section: LXC\n";
    list = "/usr/bin/hello\n/etc/init.d/lxc\n";
    rig.write("/usr/bin/hello", "");
    rig.running = {"/usr/bin/hello"};
    ASSERT_EQ(package_opkg_install_operate(rig.ctx, op), 0);
    EXPECT_EQ(rig.only("event 1 "),
              strings{"event 1 ExecutionEnvironmentId=Services.Management.LCM.ExecutionEnvironments.hello"});
    EXPECT_EQ(pkg.ee->file, "lxc");

    Scene again;  // a stored deployment unit stands in for the feed
    again.rig.ctx.records.store_du(pkg);
    again.op.operate_duid = pkg.du.index;
    ASSERT_EQ(package_opkg_install_operate(again.rig.ctx, again.op), 0);
    EXPECT_TRUE(again.rig.only("run opkg update").empty() && again.rig.only("create du").empty());
    EXPECT_EQ(again.op.operate_duid, pkg.du.index);
}

TEST_F(Operation, DiscoveryKeepsFileOrderAndSkipsRefusedUnits) {
    pkg.du.name = "hello";
    rig.write("/usr/lib/opkg/info/hello.list", "/etc/init.d/svc1\n\n/etc/init.d/svc2\n/etc/init.d/svc3\n");
    rig.refused_instance = 8;
    EXPECT_EQ(package_opkg_update_eu_info(rig.ctx, pkg), 0);
    ASSERT_EQ(pkg.eu.size(), 2u);
    EXPECT_TRUE(pkg.eu[0].name == "svc1" && pkg.eu[1].name == "svc3" && pkg.eu[1].euid == ".9");
    get_filelist(rig.ctx, pkg);
    EXPECT_EQ(pkg.du.files, "/etc/init.d/svc1;;/etc/init.d/svc2;/etc/init.d/svc3;");
    pkg.du.name = std::string(40, 'n');  // its list's path would not fit the board's buffer
    rig.write("/usr/lib/opkg/info/" + *pkg.du.name + ".list", "/etc/init.d/svc1\n");
    EXPECT_EQ(package_opkg_update_eu_info(rig.ctx, pkg), -1);
}

TEST_F(Operation, UpdateFailuresRestartTheUnitsAndKeepTheRecords) {
    const std::vector<std::pair<scene_edit, std::string>> rows{
        {[](Scene& t) { t.rig.exit_codes["update"] = 1; }, "log unable to update package list.|report 9017"},
        {[](Scene& t) { t.feed = ""; },
         "log unable to retrieve package information from Packages.gz.|report 9003"},
        {[](Scene& t) { t.rig.meminfo_text = ""; }, "log insufficient memory.|report 9027"},
        {[](Scene& t) { t.rig.fs.reset(); }, "report 9027"},
        {[](Scene& t) { t.ipk = "junk"; }, "log package check failed.|report 9018"},
        {[](Scene& t) { t.rig.exit_codes["install"] = 1; }, "log package install failed.|report 9001"},
        {[](Scene& t) { t.pkg.url = "x"; }, "log irregular pathname.|report 9017"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        Scene t;
        t.pkg.du.index = 5;
        t.rig.ctx.records.store_du(t.pkg);
        const auto before = read_text_file(t.rig.root + "/usr/local/package/du/5");
        rows[i].first(t);
        package_opkg_update_operate(t.rig.ctx, t.op);
        EXPECT_EQ(t.story(), "event 23|log Start|" + rows[i].second + "|event 24");
        EXPECT_EQ(t.rig.journal.back(), i == 6 ? "event 24 PackageId=pkg.3" : "start");
        EXPECT_EQ(t.rig.only("stop").size(), i == 5 ? 1u : 0u);
        EXPECT_EQ(read_text_file(t.rig.root + "/usr/local/package/du/5"), before);
    }
}

TEST_F(Operation, Remove) {
    pkg.du.name = "hello";
    pkg.du.index = 5;
    pkg.eu = {{3, ".3", "a"}, {4, ".4", "b"}};
    rig.ctx.records.store_eu(pkg);
    rig.ctx.records.store_pkg(pkg);
    pkg.du.name = "-force";  // read as an option, never run
    EXPECT_EQ(package_opkg_remove_operate(rig.ctx, op), -1);
    EXPECT_TRUE(rig.only("run opkg remove -").empty());
    pkg.du.name = "hello";
    EXPECT_EQ(package_opkg_remove_operate(rig.ctx, op), 0);
    EXPECT_EQ(rig.only("delete"), (strings{"delete 0", "delete 2"}));
    EXPECT_FALSE(rig.exists("/usr/local/package/eu/3") || rig.exists("/usr/local/package/eu/4") ||
                 rig.exists("/usr/local/package/pkg/3"));
}

// A worker died: the recovery decides from the records and opkg's state what is consistent.
TEST_F(Operation, RecoveryLeavesRecordsDataModelAndOpkgAgreeingAndReportsOnce) {
    struct Row {
        std::string id;
        std::int32_t type;
        bool reached, opkg_has;
        std::string control_version, tail;
        bool removed, records_kept;
    };
    const std::vector<Row> rows{
        // Before opkg ran, an installed "hello" is somebody else's: it stays.
        {"install early", OPERATION_INSTALL, false, true, "1.0", "report 9002|event 9|log interrupted operation.", false, false},
        {"install late", OPERATION_INSTALL, true, true, "1.0", "report 9002|event 9|log interrupted operation.", true, false},
        {"cancel", OPERATION_INSTALL, true, false, "", "report 9001|event 9|log interrupted operation.", false, false},
        {"update old", OPERATION_UPDATE, true, true, "1.0", "log interrupted operation.|report 9002|event 24", false, true},
        {"update new", OPERATION_UPDATE, true, true, "2.0", "log interrupted operation.|report 9002|event 24", false, true},
        {"remove kept", OPERATION_REMOVE, true, true, "1.0", "log interrupted operation.|report 9002|event 14", false, true},
        {"remove done", OPERATION_REMOVE, true, false, "", "log interrupted operation.|report 9002|event 13", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        Scene t;
        t.op.type = row.type;
        t.op.opkg_reached = row.reached;
        t.op.recover_fault = row.id == "cancel" ? 9001 : 9002;
        t.pkg.du = {};
        t.pkg.du.index = 7;
        t.pkg.du.name = "hello";
        t.pkg.du.version = "1.0";
        t.pkg.eu = {{8, ".8", "hello"}};
        t.rig.ctx.records.store_du(t.pkg);
        if (row.id != "cancel") t.rig.ctx.records.store_eu(t.pkg), t.rig.ctx.records.store_pkg(t.pkg);
        if (row.opkg_has) t.rig.write("/usr/lib/opkg/info/hello.control", "Package: hello\nVersion: " + row.control_version + "\n");
        t.rig.write("/usr/lib/opkg/info/hello.list", "/etc/init.d/hello\n");
        t.pkg.du.name.reset();  // the journal's record knows only the index
        t.pkg.eu.clear();
        EXPECT_EQ(package_opkg_recover_operate(t.rig.ctx, t.op), 0);
        EXPECT_EQ(t.story(), row.tail);
        EXPECT_EQ(t.ran("opkg remove hello"), row.removed);
        EXPECT_EQ(t.rig.exists("/usr/local/package/du/7"), row.records_kept);
        EXPECT_EQ(t.rig.exists("/usr/local/package/pkg/3"), row.records_kept);
        EXPECT_EQ(t.rig.only("delete 0").size(), row.records_kept ? 0u : 1u);
        const auto du = read_text_file(t.rig.root + "/usr/local/package/du/7").value_or("");
        EXPECT_EQ(du.find("\"version\":\"2.0\"") != std::string::npos, row.id == "update new");
        // Once opkg ran, an update's unit records are discovered again, whichever version it holds.
        EXPECT_EQ(t.rig.exists("/usr/local/package/eu/8"), row.records_kept && row.type != OPERATION_UPDATE);
        EXPECT_EQ(t.rig.only("start").size(), row.type == OPERATION_UPDATE ? 1u : 0u);
    }
}

TEST_F(Operation, LatestVersionUsesItsOwnConfigurationAndIndex) {
    pkg.du.name = "hello";
    rig.exit_codes["update"] = 1;  // a failed refresh leaves the index there was
    std::filesystem::create_directories(rig.root + "/tmp/opkg-latest-lists");
    const std::string others = "Package: hello2\nVersion: 9.9\n\nPackage: Hello\nVersion: 9.9\n\n";
    for (const auto& [installed, versions, answer] :
         std::vector<std::tuple<std::string, strings, int>>{{"1.2", {"1.10", "1.9"}, 1},
                                                            {"1.10", {"1.10", "1.9"}, 0},
                                                            {"1.2", {"1.2"}, 0},
                                                            {"1.2", {}, 0},
                                                            {"", {"1.0"}, 1}}) {
        std::string index = others;
        for (const auto& v : versions) index += "Package: hello\nVersion: " + v + "\n\n";
        rig.write("/tmp/opkg-latest-lists/ipklist", index);
        pkg.du.version = installed;
        EXPECT_EQ(package_opkg_islatestversion(rig.ctx, pkg), answer) << installed;
    }
    EXPECT_TRUE(read_text_file(rig.root + "/tmp/.ipk-latest.conf")->find("lists_dir " + rig.root) !=
                std::string::npos);
    EXPECT_FALSE(rig.exists("/tmp/.ipk.conf"));
    pkg.url = "no-slash";
    rig.journal.clear();
    EXPECT_EQ(package_opkg_islatestversion(rig.ctx, pkg), 0);
    EXPECT_TRUE(rig.journal.empty());
}

}  // namespace
}  // namespace pkgd::testing
