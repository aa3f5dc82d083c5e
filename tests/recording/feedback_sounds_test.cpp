/*
 * Checks the feedback sounds by recording what the fake speakers are given. Tests write sound
 * files of one constant value, play them through FeedbackSounds and then measure the peak and the
 * number of loud samples. A renderer thread takes the place of the sound card: it pulls blocks
 * from the playing output streams and stores them per stream under a mutex, where heard() collects
 * them by device. Settings such as theme, volume and output device have to be changed before the
 * play call they are meant for.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>

#include "fixture.hpp"
#include "managers/audio/feedback_sounds.hpp"
#include "runtime/resources.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

// A sound file: `frames` frames of a constant `value` in every channel.
void write_sound(const std::filesystem::path& path, int format, int channels, int rate, int frames, float value) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed ASSERT returns from this helper only, and the calling test goes on. It also needs the
  // function to return void.
  ASSERT_TRUE(file) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<std::size_t>(frames * channels), value);
  // The count is in frames, not samples: 441 stereo frames take 882 floats from the buffer.
  sf_writef_float(file, samples.data(), frames);
  // The file has to be closed before it is played, so that its header and data are complete on
  // disk.
  sf_close(file);
}

// Adds a mono 16 kHz integer device to the stereo 48 kHz float speakers of the base fixture, so
// playback is tested with a conversion of rate, channels and sample format.
class FeedbackSoundsTest : public RecordingManagerTest {
 protected:
  FeedbackSoundsTest() {
    auto second = render_device("spk2", "USB Speakers");
    second.mix = audio_io::SupportedStreamConfig{1, 16000, audio_io::SampleFormat::I16};
    host_->add_device(second);
    // The speakers' thread: pulls 10 ms from every playing output stream.
    renderer_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (auto& stream : host_->streams()) {
          // rfind from position 0 is a prefix test: it takes "spk" and "spk2" and leaves capture
          // streams out.
          if (stream->device_id.rfind("spk", 0) != 0 || !stream->playing()) continue;
          // 10 ms are 48000 / 100 * 2 = 960 samples on "spk" and 16000 / 100 * 1 = 160 on "spk2".
          const std::size_t samples = stream->config.sample_rate / 100 * stream->config.channels;
          std::lock_guard lock(rendered_mutex_);
          auto& out = rendered_[stream.get()];
          if (stream->format == audio_io::SampleFormat::I16) {
            // Brings integer samples to the -1 to 1 range, so both devices can be compared with
            // the same float values.
            for (auto s : stream->render<std::int16_t>(samples)) out.push_back(static_cast<float>(s) / 32767.0F);
          } else {
            auto block = stream->render<float>(samples);
            out.insert(out.end(), block.begin(), block.end());
          }
        }
        // One 10 ms block per sleep of at least 10 ms means that a stream is not drained faster
        // than real time, which the duration check relies on.
        std::this_thread::sleep_for(10ms);
      }
    });
    sounds_ = std::make_unique<FeedbackSounds>(FeedbackEnvironment{host_, store_, bundled_resource_path, {}});
  }
  ~FeedbackSoundsTest() override {
    // The sounds go first, while the renderer still pulls, so a stream that is still playing is
    // not left without a consumer. The thread is joined next, before the map, the mutex and the
    // host it uses are destroyed.
    sounds_.reset();
    renderer_.request_stop();
    renderer_.join();
  }
  // What the output streams of a device were given, in order.
  std::vector<float> heard(const std::string& device_id) {
    std::lock_guard lock(rendered_mutex_);
    std::vector<float> all;
    // Collects every stream of the device that the host lists, so earlier sounds of the same test
    // are part of the result too.
    for (auto& stream : host_->streams())
      if (stream->device_id == device_id)
        if (auto it = rendered_.find(stream.get()); it != rendered_.end()) all.insert(all.end(), it->second.begin(), it->second.end());
    return all;
  }
  // An empty list gives 0, the same as silence.
  static float peak(const std::vector<float>& samples) {
    float top = 0.0F;
    for (float s : samples) top = std::max(top, std::abs(s));
    return top;
  }
  std::filesystem::path custom(const char* name) const { return data_dir() / name; }

  std::mutex rendered_mutex_;
  std::map<audio_io::fake::FakeStream*, std::vector<float>> rendered_;
  std::jthread renderer_;
  std::unique_ptr<FeedbackSounds> sounds_;
};

TEST_F(FeedbackSoundsTest, ThemesNameTheirFiles) {
  auto marimba = sounds_->resolve_sound_path(settings::SoundTheme::Marimba, false);
  ASSERT_TRUE(marimba);
  EXPECT_EQ(*marimba, *resolve_resource("sounds/marimba_start.wav"));
  EXPECT_EQ(sounds_->resolve_sound_path(settings::SoundTheme::Pop, true)->filename(), "pop_stop.wav");
  // The path of a custom sound is built from the data folder; this test has not written such a
  // file.
  EXPECT_EQ(*sounds_->resolve_sound_path(settings::SoundTheme::Custom, true), data_dir() / "custom_stop.wav");
  for (const char* name : {"marimba_start.wav", "marimba_stop.wav", "pop_start.wav", "pop_stop.wav"})
    EXPECT_TRUE(resolve_resource(std::string("sounds/") + name)) << name << " ships with the program";
}

TEST_F(FeedbackSoundsTest, PlaysTheWholeFileAtTheVolumeOnTheChosenDevice) {
  std::filesystem::create_directories(data_dir());
  // 4800 frames at 48 kHz last 0.1 s, and 0.5 at volume 0.5 should arrive as 0.25.
  write_sound(custom("custom_start.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 4800, 0.5F);
  change_settings([](auto& s) {
    s.audio_feedback = true;
    s.sound_theme = settings::SoundTheme::Custom;
    s.audio_feedback_volume = 0.5F;
  });
  const auto start = std::chrono::steady_clock::now();
  sounds_->play_start_sound();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms) << "the call lasts as long as the sound";
  auto out = heard("spk");
  EXPECT_NEAR(peak(out), 0.25F, 0.01F);
  // The limit of 0.2 lies between silence and the expected 0.25, so padding before and after the
  // sound is not counted. The 4800 mono frames become 9600 samples on the stereo device.
  const auto loud = std::count_if(out.begin(), out.end(), [](float s) { return std::abs(s) > 0.2F; });
  EXPECT_NEAR(static_cast<double>(loud), 2 * 4800.0, 10.0) << "every frame in both channels";
  EXPECT_TRUE(logs_.has("debug|parlavo_app_lib::audio_feedback|Using default device"));

  // Another device with another format and rate; the volume beyond the
  // slider's range is brought back to it.
  change_settings([](auto& s) {
    s.selected_output_device = "USB Speakers";
    s.audio_feedback_volume = 7.5F;
  });
  sounds_->play_start_sound();
  auto usb = heard("spk2");
  std::vector<float> loud_usb;
  // Brought back to volume 1, the file's 0.5 stays 0.5, well above this limit. 0.1 s at 16 kHz in
  // one channel gives 1600 samples.
  std::copy_if(usb.begin(), usb.end(), std::back_inserter(loud_usb), [](float s) { return std::abs(s) > 0.3F; });
  EXPECT_NEAR(static_cast<double>(loud_usb.size()), 1600.0, 40.0) << "0.1 s at 16 kHz";
  // The middle sample is far from the edges of the sound, where rate conversion can bend the
  // value.
  EXPECT_NEAR(loud_usb[loud_usb.size() / 2], 0.5F, 0.01F);
}

TEST_F(FeedbackSoundsTest, DeviceNamesAreMatchedExactly) {
  std::filesystem::create_directories(data_dir());
  write_sound(custom("custom_stop.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 441, 0.3F);
  change_settings([](auto& s) {
    s.sound_theme = settings::SoundTheme::Custom;
    s.selected_output_device = "default";  // only "Default" stands for the system default
  });
  sounds_->play_test_sound("stop");
  EXPECT_TRUE(logs_.has("warning|parlavo_app_lib::audio_feedback|Device 'default' not found, using default device"));
  EXPECT_GT(peak(heard("spk")), 0.2F) << "the test sound plays while the feedback sounds are off";
  change_settings([](auto& s) { s.selected_output_device = "Default"; });
  sounds_->play_test_sound("stop");
  // Still one warning, the one from the first call: "Default" did not add another.
  EXPECT_EQ(logs_.count("not found, using default device"), 1U);
}

TEST_F(FeedbackSoundsTest, FailuresAreLoggedAndNothingElse) {
  change_settings([](auto& s) {
    s.audio_feedback = true;
    s.sound_theme = settings::SoundTheme::Custom;
  });
  sounds_->play_stop_sound();  // returns at once; the thread logs the failure
  // The failure is logged on another thread, so the test has to wait for it before it checks the
  // exact text.
  EXPECT_TRUE(wait_until([&] { return logs_.has("Failed to play sound"); }));
  EXPECT_TRUE(logs_.has("error|parlavo_app_lib::audio_feedback|Failed to play sound '" +
                        custom("custom_stop.wav").string() + "': No such file or directory (os error 2)"));

  std::filesystem::create_directories(data_dir());
  // The file exists this time, so opening works and decoding is what fails. The temporary stream
  // closes at the end of the statement, before the sound is played.
  std::ofstream(custom("custom_start.wav")) << "this is no sound";
  sounds_->play_feedback_sound(custom("custom_start.wav"));
  EXPECT_TRUE(logs_.has("Failed to play sound '" + custom("custom_start.wav").string() + "': cannot decode the sound: "));

  // The sound type is case-sensitive: "start" is known, "Start" is not.
  sounds_->play_test_sound("Start");
  EXPECT_TRUE(logs_.has("warning|parlavo_app_lib::commands::audio|Unknown sound type: Start"));

  change_settings([](auto& s) { s.audio_feedback = false; });
  // A sound that played would have to build an output stream and raise this count.
  const int builds = host_->build_count();
  sounds_->play_start_sound();
  sounds_->play_stop_sound();
  EXPECT_EQ(host_->build_count(), builds) << "nothing plays while the feedback sounds are off";
}

TEST_F(FeedbackSoundsTest, ASoundInAnotherFormatThanItsNameSaysStillPlays) {
  std::filesystem::create_directories(data_dir());
  // FLAC data under a .wav name: the format has to be recognised from the content.
  write_sound(custom("custom_start.wav"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, 2205, 0.4F);
  change_settings([](auto& s) {
    s.sound_theme = settings::SoundTheme::Custom;
    s.audio_feedback_volume = 0.0F;
  });
  sounds_->play_test_sound("start");
  EXPECT_FALSE(logs_.has("Failed to play sound"));
  EXPECT_EQ(peak(heard("spk")), 0.0F) << "volume 0 plays silence";
}

TEST(FeedbackVolume, IsKeptInTheSlidersRange) {
  EXPECT_EQ(clamp_feedback_volume(0.5F), 0.5F);
  EXPECT_EQ(clamp_feedback_volume(7.5F), 1.0F);
  EXPECT_EQ(clamp_feedback_volume(-1.0F), 0.0F);
  // NaN fails every comparison, so a plain min/max clamp could let it through; it has to come out
  // as silence.
  EXPECT_EQ(clamp_feedback_volume(std::nanf("")), 0.0F);
}

}  // namespace
}  // namespace parlavo::recording
