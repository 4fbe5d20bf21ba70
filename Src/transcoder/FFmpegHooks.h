#pragma once
// State of a task's picture hooks and preview.
#include <cstdint>
#include <memory>

#include "foundation/FormatConverter.h"
#include "foundation/Previewer.h"

namespace wodex {

// The output side: one converter shared by the output video hook and the
// preview, the preview window and the preview times.
struct TPostHookContext {
  std::unique_ptr<TFormatConverter> converter;
  std::unique_ptr<TPreviewer> previewer;
  int64_t preview_last_time = 0;
  int64_t preview_cur_time = 0;
};

}  // namespace wodex
