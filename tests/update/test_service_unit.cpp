// The systemd unit in dist/: the keys a service of this server needs, and
// systemd's own check of the file where systemd-analyze is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string read_unit() {
  std::ifstream in(QM_SERVICE_UNIT);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "[Section] Key" -> value, comments skipped.
std::map<std::string, std::string> unit_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos) keys[section + " " + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

}  // namespace

TEST(ServiceUnit, HasTheServiceKeys) {
  std::map<std::string, std::string> keys = unit_keys(read_unit());
  struct Case {
    const char* key;
    const char* value;  // nullptr: any non-empty value
  } cases[] = {
      {"[Service] User", nullptr},
      {"[Service] WorkingDirectory", nullptr},
      {"[Service] ExecStart", nullptr},
      {"[Service] Restart", "on-failure"},
      {"[Service] Type", "simple"},
      {"[Service] StandardOutput", "journal"},
      {"[Service] StandardError", "journal"},
      {"[Install] WantedBy", "multi-user.target"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(keys.count(c.key)) << c.key;
    if (c.value) {
      EXPECT_EQ(keys[c.key], c.value) << c.key;
    }
    EXPECT_FALSE(keys[c.key].empty()) << c.key;
  }
  EXPECT_NE(keys["[Service] User"], "root");
  // The program runs from the working folder, where the update replaces it.
  const std::string& dir = keys["[Service] WorkingDirectory"];
  EXPECT_EQ(keys["[Service] ExecStart"].rfind(dir + "/", 0), 0u);
}

TEST(ServiceUnit, SystemdAcceptsIt) {
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  // The server program is not installed here: the copy that is checked
  // starts /bin/true instead, everything else as shipped.
  std::string text = read_unit();
  std::map<std::string, std::string> keys = unit_keys(text);
  std::string exec = keys["[Service] ExecStart"];
  size_t at = text.find("ExecStart=" + exec);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 10 + exec.size(), "ExecStart=/bin/true");
  char dir_template[] = "/tmp/qm-unit.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string path = std::string(dir_template) + "/quillmark-server.service";
  std::ofstream(path) << text;
  std::string command = "systemd-analyze verify " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) output += buf;
  int status = pclose(pipe);
  std::filesystem::remove_all(dir_template);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("quillmark-server.service"), std::string::npos) << output;
}
