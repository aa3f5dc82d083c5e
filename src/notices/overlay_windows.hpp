#pragma once
// The two overlay windows built again after the window guard rebuilt the
// main window: the recording overlay first, then the card window. Runs on
// the event loop; the guard waits for its return.

#include "notices/notice_center.hpp"
#include "overlay/recording_overlay.hpp"

namespace parlavo::notices {

inline void rebuild_overlay_windows(overlay::RecordingOverlay& recording, NoticeCenter& cards) {
  recording.create_recording_overlay();
  cards.create_notice_overlay();
}

}  // namespace parlavo::notices
