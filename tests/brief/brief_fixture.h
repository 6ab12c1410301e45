// What the assistant's tests share: a temporary project as the working directory, English
// texts, a scripted console, and (WithFakeAi) the AI settings pointing at a fake service
// with the loading animation drawn into a string.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "spinner/spinner_kit.h"
#include "support/fake_ai_service.h"
#include "support/fake_ai_settings.h"
#include "support/fixtures.h"

namespace zerv::brief_forge {

using testing::FakeAiService;

class BriefTest : public ::testing::Test {
 protected:
  BriefTest() { lingua::set_language("en"); }
  ~BriefTest() override { lingua::set_language("en"); }

  void answers(std::vector<std::string> lines) {
    for (auto& line : lines) console.add_answer(std::move(line));
  }
  const std::string& out() const { return console.output(); }

  testing::TempDir project;
  testing::ChangeDir here{project.path()};
  platform::ScriptedConsole console;
  platform::ConsoleOverride console_override{console};
};

struct SentMessage {
  std::string role;
  std::string content;
  bool operator==(const SentMessage&) const = default;
};

class WithFakeAi : public BriefTest, protected testing::FakeAiSettings {
 protected:
  // A chat reply whose first choice says `content`.
  void reply(std::string_view content) { service.reply_chat(FakeAiService::chat(content)); }
  // A chat reply that is sent once the loading animation has drawn `message`, so that the
  // animation provably ran during the request.
  void reply_once_drawn(std::string_view content, const std::string& message) {
    auto reply = FakeAiService::chat(content);
    reply.on_receive = [frames = frames, message] { frames->wait_for(message); };
    service.reply_chat(reply);
  }
  // A chat reply with no choice at all.
  void reply_without_choices() {
    service.reply_chat(FakeAiService::json({{"id", "x"}, {"choices", nlohmann::json::array()}}));
  }
  // A file-selection reply choosing `paths`.
  void choose(const std::vector<std::string>& paths) {
    reply(nlohmann::json{{"files", paths}, {"reason", "because"}}.dump());
  }

  std::size_t chat_requests() const { return service.requests().size(); }
  // The messages of request `index`, checking that each has exactly "role" then "content".
  std::vector<SentMessage> messages_of(std::size_t index) const {
    const auto body = service.requests().at(index).json();
    std::vector<SentMessage> messages;
    for (const auto& message : body.at("messages")) {
      std::vector<std::string> keys;
      for (const auto& item : message.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"role", "content"}));
      messages.push_back({message.at("role"), message.at("content")});
    }
    return messages;
  }
  double temperature_of(std::size_t index) const {
    return service.requests().at(index).json().at("temperature").get<double>();
  }
  std::string system_of(std::size_t index) const { return messages_of(index).at(0).content; }
  std::string user_of(std::size_t index) const { return messages_of(index).at(1).content; }
};

// Files that the project's rules keep back: two that .gitignore names, one in .git, one
// below a directory it names, one below a default ignored directory, and secret.py outside
// the project. None of kKeptBackSecrets may ever be sent; the Python files have a comment
// and a definition to give away.
inline constexpr const char* kKeptBackSecrets[] = {
    "ENV-SECRET", "GIT-SECRET", "IGNORED-SECRET", "BUILD-SECRET",  "build_secret",
    "DEP-SECRET", "dep_secret", "OUTSIDE-SECRET", "outside_secret"};
inline void write_kept_back_files(const testing::TempDir& project,
                                  const testing::TempDir& outside) {
  const std::pair<const char*, const char*> files[] = {
      {".gitignore", ".env\nignored.txt\nbuild/\n"},
      {".env", "API_KEY=ENV-SECRET\n"},
      {".git/config", "url = https://GIT-SECRET@host/x\n"},
      {"ignored.txt", "IGNORED-SECRET\n"},
      {"build/gen.py", "# BUILD-SECRET\ndef build_secret():\n    pass\n"},
      {"node_modules/dep.py", "# DEP-SECRET\ndef dep_secret():\n    pass\n"},
  };
  for (const auto& [path, content] : files) project.write(path, content);
  outside.write("secret.py", "# OUTSIDE-SECRET\ndef outside_secret():\n    pass\n");
}

// Every text the fake service received, requests joined.
inline std::string everything_sent(const FakeAiService& service) {
  std::string sent;
  for (const auto& request : service.requests()) sent += request.body;
  return sent;
}

// Checks that no request carried any of kKeptBackSecrets.
inline void expect_nothing_kept_back_sent(const FakeAiService& service) {
  const std::string sent = everything_sent(service);
  for (const char* secret : kKeptBackSecrets) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  }
}

// The paths of a file list, in its order.
inline std::vector<std::string> paths_of(const std::vector<FileInfo>& files) {
  std::vector<std::string> paths;
  for (const FileInfo& info : files) paths.push_back(info.path);
  return paths;
}

// Makes `path` a named pipe (opening it for reading would wait for a writer).
inline void make_fifo(const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0644); }

}  // namespace zerv::brief_forge
