// A scratch host directory tree for the host DOS machine, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "installer/dos/host_dos.h"

namespace pellix::installer::testing {

class HostTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pellix-dos-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
    std::filesystem::create_directories(top_ / "c");
  }
  void TearDown() override {
    std::error_code ignored;
    // Read-only entries inside are still removable: the directories stay writable.
    std::filesystem::remove_all(top_, ignored);
  }

  std::filesystem::path Host(const std::string& relative) const { return top_ / relative; }

  void WriteHostFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }

  std::string ReadHostFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The host machine of these settings (drive C is the tree's "c" unless set otherwise).
  std::unique_ptr<HostDos> Machine(std::map<std::string, std::string> env = {}) {
    if (env.count("PELLIX_DOS_DRIVES") == 0) {
      env["PELLIX_DOS_DRIVES"] = "C=" + Host("c").string();
    }
    env["PELLIX_DOS_CONSOLE"] =
        env.count("PELLIX_DOS_CONSOLE") ? env["PELLIX_DOS_CONSOLE"] : "sjis";
    HostDosConfig config;
    std::string error;
    const bool loaded = LoadHostDosConfig(
        [&env](const char* name) {
          auto it = env.find(name);
          return it == env.end() ? nullptr : it->second.c_str();
        },
        false, config, error);
    EXPECT_TRUE(loaded) << error;
    auto dos = HostDos::Create(config, error);
    EXPECT_NE(dos, nullptr) << error;
    return dos;
  }

  std::filesystem::path top_;
};

}  // namespace pellix::installer::testing
