// The engine's pure parts: feed records, version order, resource arithmetic, the configuration.
#include <gtest/gtest.h>

#include "rig.hpp"

namespace pkgd::testing {
namespace {

TEST(FeedIndex, TheFirstMatchingRecordIsCopied) {
    const std::string feed =
        "Package: a\nVersion: 1.0\nFilename: x.ipk\nDescription: x\nSourceDateEpoch: 5\nMaintainer: ACME\n"
        "SourceDateEpoch: 6\nSize: 100\nSection: LXC container\n\n"
        "Package: second\nVersion: 2.0\nFilename: x.ipk\n\r\n"
        "Package: b\nFilename: y.ipk\nDescription: first\n continued\nInstalled-Size: 2048\nSection: lxc\n\n"
        "Package: c\nFilename: z.ipk\nInstalled-Size: 2048";  // no empty line at the end
    struct row {
        std::string file, version;
        int result;
        std::string name, description;
        std::uint32_t size;
        std::int32_t pkgtype;
    };
    for (const row& r : std::vector<row>{{"x.ipk", "", 0, "a", "x\nSourceDateEpoch: 5\n", 100, PKGTYPE_EE},
                                         {"x.ipk", "2.0", 0, "second", "", 0, PKGTYPE_PACKAGE},
                                         {"x.ipk", "9.9", -1, "", "", 0, PKGTYPE_PACKAGE},
                                         {"y.ipk", "", 0, "b", "first\n", 0, PKGTYPE_PACKAGE},
                                         {"z.ipk", "", 0, "c", "", 2048, PKGTYPE_PACKAGE},
                                         {"X.ipk", "", -1, "", "", 0, PKGTYPE_PACKAGE}}) {
        SCOPED_TRACE(r.file + " " + r.version);
        du_info du;
        ASSERT_EQ(retrieve_package_info(feed, r.file, r.version, du), r.result);
        EXPECT_EQ(du.name.value_or(""), r.name);
        EXPECT_EQ(du.description.value_or(""), r.description);
        EXPECT_EQ(du.size, r.size);
        EXPECT_EQ(du.pkgtype, r.pkgtype);
        EXPECT_EQ(du.vendor.value_or(""), r.name == "a" ? "ACME" : "");
    }
}

TEST(VersionOrder, SegmentsCompareByLengthThenBytes) {
    struct row {
        const char *a, *b;
        int older;
    };
    for (const row& r : {row{"1.2", "1.10", 1},
                         {"1.10", "1.9", 0},
                         {"2.0", "10.0", 1},
                         {"1.2", "1.2", 0},
                         {"1.2", "1.2.1", 0},
                         {"1.2.1", "1.2", 0},
                         {"1.0a", "1.0b", 1},
                         {"", "1", 1},
                         {"1", "", 0},
                         {"", "", 0},
                         {"1.2.", "1.2.5", 0},
                         {"01", "1", 0}})
        EXPECT_EQ(opkg_compare_version(r.a, r.b), r.older) << r.a << " vs " << r.b;
}

TEST(Resources, MemoryAndDiskArithmetic) {
    Rig rig;
    for (const auto& [meminfo, size, result] :
         std::vector<std::tuple<std::string, std::int32_t, int>>{{"MemAvailable: 2048", 0, 0},
                                                                 {"MemAvailable: 1", 0, 1},
                                                                 {"MemAvailable: 2", 2047, 1},
                                                                 {"MemAvailable: 3", 2047, 0},
                                                                 {"MemFree: 9999", 0, 1},
                                                                 {"MemAvailable: 9999", -1, 1}}) {
        rig.meminfo_text = "MemTotal: 9999 kB\n" + meminfo + " kB\n";
        EXPECT_EQ(package_opkg_get_sys_mem(size, rig), result) << meminfo << " " << size;
    }
    for (const auto& [fs, size, result] :
         std::vector<std::tuple<std::optional<fs_figures>, std::int32_t, int>>{
             {fs_figures{4096, 1000, 300}, 204800, 0},
             {fs_figures{4096, 1000, 300}, 204801, 1},
             {fs_figures{4096, 3, 3}, 3 * 4096, 0},
             {fs_figures{4096, 3, 3}, 3 * 4096 + 1, 1},
             {std::nullopt, 0, 1}}) {
        rig.fs = fs;
        EXPECT_EQ(package_opkg_check_disk_size(size, rig), result) << size;
    }
}

TEST(OpkgConf, LinesModeAndTheFeedRefresh) {
    Rig rig;
    const std::string conf = rig.root + "/tmp/.ipk.conf";
    pkg_info pkg;
    pkg.url = "https://feed.example/a/b/x_1.0_arm.ipk";
    pkg.username = "u";
    pkg.password = "pw";
    ASSERT_EQ(package_opkg_update(rig.ctx, pkg), 0);
    EXPECT_EQ(read_text_file(conf), "src/gz ipklist https://feed.example/a/b\narch arm 100\noption tmp_dir " +
                                        rig.root + "/tmp\noption proxy_user u\noption proxy_passwd pw\n");
    struct stat st {};
    EXPECT_TRUE(::stat(conf.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);
    EXPECT_EQ(rig.journal, strings{"run opkg update -f " + conf});
    rig.write("/etc/opkg/opkg.pem", "");
    pkg.username = pkg.password = "";
    ASSERT_EQ(package_opkg_update(rig.ctx, pkg), 0);
    EXPECT_TRUE(read_text_file(conf)->ends_with("/tmp\noption signature_ca_path " + rig.root +
                                                "/etc/opkg/\noption signature_ca_file " + rig.root +
                                                "/etc/opkg/opkg.pem\noption check_signature\n"));
    std::filesystem::remove(conf);
    for (const char* url : {"HTTP://feed/x.ipk", "file:///x.ipk"}) {
        pkg.url = url;
        EXPECT_EQ(package_opkg_update(rig.ctx, pkg), -1) << url;
    }
    EXPECT_FALSE(rig.exists("/tmp/.ipk.conf"));
    rig.exit_codes["update"] = 1;
    pkg.url = "ftp://feed/x.ipk";
    EXPECT_EQ(package_opkg_update(rig.ctx, pkg), -1);
    EXPECT_EQ(url_without_userinfo("https://u:p@w@host:8/a@b"), "https://host:8/a@b");
    // Credentials only in the URL reach opkg through the file, as the command line has none.
    pkg.url = "http://a%20b:p%40ss@feed/x.ipk";
    rig.exit_codes.clear();
    ASSERT_EQ(package_opkg_update(rig.ctx, pkg), 0);
    EXPECT_NE(read_text_file(conf)->find("option proxy_user a b\noption proxy_passwd p@ss\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pkgd::testing
