// The AI settings pointing at a fake service for the object's lifetime, with every loading
// animation drawn into `frames` instead of the terminal. Tests inherit it (next to their own
// fixture base) to reach `service` and `frames` directly.
#pragma once

#include <memory>
#include <string_view>

#include "spinner/spinner_kit.h"
#include "support/animation_frames.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::testing {

struct FakeAiSettings {
  FakeAiService service;
  ScopedEnv key{"AI_API_KEY", "test-key"};
  ScopedEnv url{"AI_API_URL", service.url()};
  ScopedEnv model{"AI_MODEL", "fake-model"};
  std::shared_ptr<Frames> frames = std::make_shared<Frames>();
  spinner_kit::OutputOverride animation_output{
      [frames = frames](std::string_view text) { frames->add(text); }};
};

}  // namespace zerv::testing
