// Install, update, remove and the latest-version query, driven through the fakes: events, reports,
// log lines and commands in order, the undo, and the files left behind.
#include <gtest/gtest.h>

#include "pkgd/uuid.hpp"
#include "rig.hpp"
#include "test_package.hpp"

namespace pkgd::testing {
namespace {

struct Scene {
    Rig rig;
    signer ca = make_signer(nullptr);
    std::string feed = "Package: hello\nVersion: 1.0\nFilename: hello_1.0_arm.ipk\nSize: 1000\nMaintainer: ACME\n";
    std::string ipk;
    std::string list = "/usr/bin/hello\n/etc/init.d/hello\n";
    operation_info op = Rig::new_operation();
    pkg_info& pkg = *op.pkg;

    Scene() {
        rig.write("/etc/opkg/opkg.pem", ca.pem());
        const signer by = make_signer(&ca);
        ipk = build_ipk(by);
        pkg.url = "https://u:urlpw@feed.example/feed/hello_1.0_arm.ipk";
        pkg.username = "u";
        pkg.password = "s3cret";
        pkg.id = "3";
        pkg.object_name = "pkg.3";
        rig.effects["update"] = [this] { rig.write("/usr/lib/opkg/lists/ipklist", feed); };
        rig.effects["download"] = [this] { rig.write("/tmp/hello_1.0_arm.ipk", ipk); };
        rig.effects["install"] = [this] {
            rig.write("/usr/lib/opkg/info/hello.control", "Package: hello\n");
            rig.write("/usr/lib/opkg/info/hello.list", list);
        };
    }
    // Events, reports and log lines in order, shortened: "event N", "report N", "log <reason>".
    std::vector<std::string> story() const {
        std::vector<std::string> out;
        for (const std::string& j : rig.journal) {
            if (j.rfind("event", 0) == 0 || j.rfind("report", 0) == 0) out.push_back(j.substr(0, j.find(' ', j.find(' ') + 1)));
            const std::size_t why = j.find("failed for ");
            if (j.rfind("log", 0) == 0) out.push_back(why == std::string::npos ? j.substr(0, j.find(' ', 4)) : "log " + j.substr(why + 11));
        }
        return out;
    }
    bool ran(const std::string& command) const {
        return std::find(rig.journal.begin(), rig.journal.end(), "run " + command) != rig.journal.end();
    }
};

struct Operation : Scene, ::testing::Test {};
using strings = std::vector<std::string>;

TEST_F(Operation, InstallFailuresReportAnnounceAndUndo) {
    struct row {
        std::string id;
        std::function<void(Scene&)> setup;
        strings tail;
    };
    const std::vector<row> rows{
        {"F1", [](Scene& t) { t.pkg.url = "hello.ipk"; }, {"report 9017", "event 7", "log irregular pathname.\n"}},
        {"F2", [](Scene& t) { t.rig.exit_codes["update"] = 1; }, {"report 9017", "event 7", "log unable to update package list.\n"}},
        {"F3", [](Scene& t) { t.feed = "Filename: other.ipk\n"; },
         {"report 9003", "event 7", "log unable to retrieve package information from Packages.gz.\n"}},
        {"F4", [](Scene& t) { t.op.operate_duid = 5; }, {"report 9017", "event 7", "log unable to get deployment unit information.\n"}},
        {"F5", [](Scene& t) { t.rig.write("/usr/lib/opkg/info/hello.control", ""); },
         {"report 9026", "event 7", "log the package is already installed.\n"}},
        {"F6", [](Scene& t) { t.rig.refuse["du"] = 7; },
         {"report 9027", "event 9", "log unable to register deploymentunit configuration node.\n"}},
        {"F7", [](Scene& t) { t.feed += "Size: 0\n"; }, {"log insufficient memory.\n", "report 9027", "event 7"}},
        {"F8", [](Scene& t) { t.rig.fs = fs_figures{4096, 100, 0}; }, {"log insufficient disk.\n", "report 9027", "event 7"}},
        {"F9", [](Scene& t) { t.rig.exit_codes["download"] = 1; }, {"report 9017", "event 7", "log unable to download package.\n"}},
        {"F10", [](Scene& t) { t.ipk = build_ipk(make_signer(&t.ca), [](ipk_options& o) { o.bad_digest = true; }); },
         {"report 9018", "event 9", "log package check failed.\n"}},
        {"F11", [](Scene& t) { t.rig.exit_codes["install"] = 2; },
         {"event 6", "event 21", "report 9001", "event 9", "log package install failed.\n"}},
        {"F12", [](Scene& t) { t.feed += "Section: Execution Environment\n", t.rig.refuse["ee"] = 8; },
         {"event 6", "event 21", "log update Execution Environment information failed.\n", "report 9001", "event 9"}},
        {"F13", [](Scene& t) { t.list.clear(), t.rig.effects["install"] = [] {}; },
         {"event 6", "event 21", "log update Execution Unit information failed.\n", "report 9001", "event 9"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        Scene t;
        r.setup(t);
        EXPECT_EQ(package_opkg_install_operate(t.rig.ctx, t.op), -1);
        strings expected{"event 20", "log Start"};
        expected.insert(expected.end(), r.tail.begin(), r.tail.end());
        EXPECT_EQ(t.story(), expected);
        EXPECT_EQ(t.ran("opkg remove hello"), r.id == "F12" || r.id == "F13");
        EXPECT_EQ(t.ran("opkg install " + t.rig.root + "/tmp/hello_1.0_arm.ipk"), r.id >= "F11" && r.id.size() == 3);
        EXPECT_EQ(t.rig.only("delete 0").size(), r.id == "F1" ? 0u : 1u);
        EXPECT_FALSE(t.rig.exists("/usr/local/package/pkg/3") || t.rig.exists("/usr/local/package/du/7"));
        EXPECT_FALSE(t.rig.exists("/tmp/hello_1.0_arm.ipk") || t.rig.exists("/tmp/.ipk.conf"));
    }
}

TEST_F(Operation, InstallSucceedsWithoutLeakingSecrets) {
    ASSERT_EQ(package_opkg_install_operate(rig.ctx, op), 0);
    EXPECT_EQ(story(), (strings{"event 20", "log Start", "event 6", "event 21", "report 0", "event 8", "log Install"}));
    EXPECT_TRUE(ran("opkg download https://feed.example/feed/hello_1.0_arm.ipk -f " + rig.root + "/tmp/.ipk.conf -e 3600"));
    for (const std::string& j : rig.journal)
        EXPECT_TRUE(j.find("s3cret") == std::string::npos && j.find("urlpw") == std::string::npos) << j;
    struct stat st {};
    ASSERT_EQ(::stat((rig.root + "/usr/local/package/pkg/3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(rig.exists("/usr/local/package/du/7") && rig.exists("/usr/local/package/eu/8"));
    EXPECT_EQ(pkg.du.files, "/usr/bin/hello;/etc/init.d/hello;");
    EXPECT_EQ(pkg.eu.at(0).euid, ".8");
    EXPECT_EQ(pkg.du.uuid, lcm_uuid_text("hello.ACME", 0, 0));
    EXPECT_EQ(op.operate_duid, 7);
    EXPECT_FALSE(rig.exists("/tmp/hello_1.0_arm.ipk") || rig.exists("/tmp/.ipk.conf"));
}

TEST_F(Operation, EnvironmentPackageAndStoredDeploymentUnit) {
    feed += "Section: LXC\n";
    list = "/usr/bin/hello\n/etc/init.d/lxc\n";
    std::filesystem::create_directories(rig.root + "/usr/bin");
    rig.write("/usr/bin/hello", "");
    rig.running = {"/usr/bin/hello"};
    ASSERT_EQ(package_opkg_install_operate(rig.ctx, op), 0);
    EXPECT_EQ(rig.only("event"), (strings{"event 20 PackageId=pkg.3", "event 6 PackageId=pkg.3", "event 21 PackageId=pkg.3",
                                          "event 8 PackageId=pkg.3",
                                          "event 1 ExecutionEnvironmentId=Services.Management.LCM.ExecutionEnvironments.hello",
                                          "event 10 PackageId=pkg.3"}));
    EXPECT_EQ(pkg.ee->file, "lxc");

    Scene again;  // the stored record stands in for the feed
    again.rig.ctx.records.store_du(pkg);
    again.op.operate_duid = pkg.du.index;
    ASSERT_EQ(package_opkg_install_operate(again.rig.ctx, again.op), 0);
    EXPECT_TRUE(again.rig.only("run opkg update").empty() && again.rig.only("create du").empty());
    EXPECT_EQ(again.op.operate_duid, pkg.du.index);
}

TEST_F(Operation, UpdateFailuresRestartTheUnitsAndKeepTheRecords) {
    const std::vector<std::pair<std::function<void(Scene&)>, strings>> rows{
        {[](Scene& t) { t.rig.exit_codes["update"] = 1; }, {"log unable to update package list.\n", "report 9017"}},
        {[](Scene& t) { t.feed = ""; }, {"log unable to retrieve package information from Packages.gz.\n", "report 9003"}},
        {[](Scene& t) { t.rig.meminfo_text = ""; }, {"log insufficient memory.\n", "report 9027"}},
        {[](Scene& t) { t.rig.fs.reset(); }, {"report 9027"}},
        {[](Scene& t) { t.rig.exit_codes["download"] = 1; }, {"log unable to download package.\n", "report 9017"}},
        {[](Scene& t) { t.ipk = "junk"; }, {"log package check failed.\n", "report 9018"}},
        {[](Scene& t) { t.rig.exit_codes["install"] = 1; }, {"log package install failed.\n", "report 9001"}},
        {[](Scene& t) { t.pkg.url = "x"; }, {"log irregular pathname.\n", "report 9017"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        Scene t;
        t.pkg.du.index = 5;
        t.rig.ctx.records.store_du(t.pkg);
        const auto before = read_text_file(t.rig.root + "/usr/local/package/du/5");
        rows[i].first(t);
        package_opkg_update_operate(t.rig.ctx, t.op);
        strings expected{"event 23", "log Start"};
        expected.insert(expected.end(), rows[i].second.begin(), rows[i].second.end());
        expected.push_back("event 24");
        EXPECT_EQ(t.story(), expected);
        EXPECT_EQ(t.rig.journal.back(), i == 7 ? "event 24 PackageId=pkg.3" : "start");
        EXPECT_EQ(t.rig.only("stop").size(), i == 6 ? 1u : 0u);
        EXPECT_EQ(read_text_file(t.rig.root + "/usr/local/package/du/5"), before);
    }
}

TEST_F(Operation, UpdateReplacesTheUnits) {
    pkg.du.index = 5;
    pkg.du.uuid = "kept";
    pkg.eu.push_back({3, ".3", "old"});
    rig.ctx.records.store_eu(pkg);
    ASSERT_EQ(package_opkg_update_operate(rig.ctx, op), 0);
    EXPECT_EQ(story(), (strings{"event 23", "log Start", "report 0", "event 25", "log Update"}));
    EXPECT_EQ(rig.only("delete"), strings{"delete 2"});
    EXPECT_TRUE(!rig.exists("/usr/local/package/eu/3") && rig.exists("/usr/local/package/eu/7"));
    EXPECT_EQ(pkg.du.uuid, "kept");
    EXPECT_TRUE(rig.exists("/tmp/hello_1.0_arm.ipk") && rig.exists("/tmp/.ipk.conf"));
}

TEST_F(Operation, Remove) {
    pkg.du.name = "hello";
    pkg.du.index = 5;
    pkg.eu = {{3, ".3", "a"}, {4, ".4", "b"}};
    rig.ctx.records.store_du(pkg);
    rig.ctx.records.store_eu(pkg);
    rig.ctx.records.store_pkg(pkg);
    rig.exit_codes["remove"] = 1;
    EXPECT_EQ(package_opkg_remove_operate(rig.ctx, op), -1);
    EXPECT_EQ(story(), (strings{"log Start", "event 22", "log Uninstall", "report 9001", "event 14"}));
    EXPECT_TRUE(rig.exists("/usr/local/package/eu/4") && rig.exists("/usr/local/package/pkg/3") && rig.only("delete").empty());

    rig.exit_codes.clear();
    rig.journal.clear();
    EXPECT_EQ(package_opkg_remove_operate(rig.ctx, op), 0);
    EXPECT_EQ(rig.only("delete"), (strings{"delete 0", "delete 2"}));
    EXPECT_FALSE(rig.exists("/usr/local/package/eu/3") || rig.exists("/usr/local/package/eu/4") ||
                 rig.exists("/usr/local/package/du/5") || rig.exists("/usr/local/package/pkg/3"));

    pkg.eu.clear();
    pkg.ee.emplace().index = 6;
    pkg.ee->name = "lxc1";
    rig.journal.clear();
    EXPECT_EQ(package_opkg_remove_operate(rig.ctx, op), 0);
    EXPECT_EQ(rig.only("event"), (strings{"event 22 PackageId=pkg.3",
                                          "event 5 ExecutionEnvironmentId=Services.Management.LCM.ExecutionEnvironments.lxc1",
                                          "event 13 PackageId=pkg.3"}));
}

TEST_F(Operation, LatestVersionUsesItsOwnConfigurationAndIndex) {
    struct row {
        std::string installed, feed_versions;
        int answer;
    };
    pkg.du.name = "hello";
    rig.exit_codes["update"] = 1;  // a failed refresh leaves the index there was
    std::filesystem::create_directories(rig.root + "/tmp/opkg-latest-lists");
    for (const row& r : std::vector<row>{{"1.2", "1.10 1.9", 1}, {"1.10", "1.10 1.9", 0}, {"1.2", "1.2", 0},
                                         {"1.2", "", 0}, {"", "1.0", 1}}) {
        std::string index = "Package: hello2\nVersion: 9.9\n\nPackage: Hello\nVersion: 9.9\n\n";
        for (std::size_t p = 0; p < r.feed_versions.size(); p = r.feed_versions.find(' ', p) + 1) {
            index += "Package: hello\nVersion: " + r.feed_versions.substr(p, r.feed_versions.find(' ', p) - p) + "\n\n";
            if (r.feed_versions.find(' ', p) == std::string::npos) break;
        }
        rig.write("/tmp/opkg-latest-lists/ipklist", index);
        pkg.du.version = r.installed;
        EXPECT_EQ(package_opkg_islatestversion(rig.ctx, pkg), r.answer) << r.installed << " / " << r.feed_versions;
    }
    EXPECT_NE(read_text_file(rig.root + "/tmp/.ipk-latest.conf")->find("option lists_dir " + rig.root + "/tmp/opkg-latest-lists\n"),
              std::string::npos);
    EXPECT_FALSE(rig.exists("/tmp/.ipk.conf"));
    pkg.url = "no-slash";
    rig.journal.clear();
    EXPECT_EQ(package_opkg_islatestversion(rig.ctx, pkg), 0);
    EXPECT_TRUE(rig.journal.empty());
}

}  // namespace
}  // namespace pkgd::testing
