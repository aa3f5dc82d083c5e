/*
 * Drives a main loop with no display: the start callback is posted before the loop is entered, and
 * creating a window fails.
 */
#include "framework/headless/headless_host.hpp"

namespace parlavo::fw {

HeadlessHost::HeadlessHost() : loop_(std::make_unique<MainLoop>()) {}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::run(std::function<void()> on_started) {
  loop_->post_to_main(std::move(on_started));
  loop_->run();
}

void HeadlessHost::quit() { loop_->quit(); }

Status HeadlessHost::create_window(const WindowOptions&) { return fail("no display in a headless run"); }

}  // namespace parlavo::fw
