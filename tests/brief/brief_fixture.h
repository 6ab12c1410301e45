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

// Makes `path` a named pipe (opening it for reading would wait for a writer).
inline void make_fifo(const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0644); }

}  // namespace zerv::brief_forge
