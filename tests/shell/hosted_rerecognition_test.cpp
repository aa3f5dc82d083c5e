// "Recognise again" in hosted mode on the application's own services: the
// stored recording is uploaded to the fake service, which recognises it
// with the light tier; the answer replaces the row's text and dictation id,
// and the upload names the dictation it replaces.

#include <gtest/gtest.h>

#include <filesystem>

#include "managers/history/history_commands.hpp"
#include "managers/history/startup.hpp"
#include "settings/settings_store.hpp"
#include "shell/desktop/desktop_rerecognition.hpp"
#include "tests/hosted/support.hpp"

namespace parlavo::shell {
namespace {

// A recording from the pocketsphinx test data, which must be installed: copy_file throws when it
// is missing.
constexpr const char* kSpeech =
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

// Sets up one stored dictation and the services that recognise it again, all on a temporary data
// folder and the fixture's fake service.
class HostedRerecognitionTest : public hosted_test::HostedFixture {
 protected:
  void configure(fake_service::Config& config) override {
    config.model = std::filesystem::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";
  }

  void SetUp() override {
    // Comes first, as the lines below already use the service.
    HostedFixture::SetUp();
    // The model's first load must not eat into the upload's deadline.
    ASSERT_TRUE(service_->warm_recognizer());
    const auto data = temp_.path() / "data";
    store_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
    // The mode has to be hosted before the test asks for recognition, because the services read it
    // from this store.
    ASSERT_TRUE(store_->update_settings([](settings::AppSettings& s) {
      s.recognition_mode = settings::RecognitionMode::Hosted;
    }));
    auto created = history::create_history_manager(data, {{}, {}, store_, nullptr});
    ASSERT_TRUE(created) << created.error().message;
    history_ = *created;
    // The copy's name must equal the entry's file_name below, which is how the stored row finds
    // its recording.
    std::filesystem::copy_file(kSpeech, history_->recordings_dir() / "parlavo-1.wav");
    // The text and the id are recognisable old values, so the test can tell that both were
    // replaced.
    history::NewHistoryEntry dictation;
    dictation.file_name = "parlavo-1.wav";
    dictation.transcription_text = "old";
    dictation.dictation_id = "d-old";
    ASSERT_TRUE(history_->save_entry(dictation));

    auto service = std::make_shared<hosted::ServiceContext>(context_);
    // Captures its own reference to the store and reads it on each call, so a later change of
    // settings is seen without building the services anew.
    service->settings = [store = store_] { return store->get_settings(); };
    // No local transcription manager is given, so the new text can only come from the service.
    services_ = make_rerecognition_services({.service = service,
                                             .transcription = nullptr,
                                             .settings = store_,
                                             .post_process = {},
                                             .throttle = std::make_shared<dictation::CleanupNoticeThrottle>(
                                                 make_system_clock()),
                                             .effective_language = nullptr});
  }

  std::shared_ptr<settings::SettingsStore> store_;
  std::shared_ptr<history::HistoryManager> history_;
  std::shared_ptr<history::RerecognitionServices> services_;
};

TEST_F(HostedRerecognitionTest, TheServiceRecognisesTheStoredRecordingAgain) {
  // The 1 is the row's id: the entry saved in SetUp is the first in a fresh database.
  auto answer = history::commands::retry_history_entry_transcription(*history_, *services_, 1);
  ASSERT_TRUE(answer) << answer.error();

  auto connection = history_->open_connection();
  auto row = connection->prepare("SELECT transcription_text, dictation_id, retranscribed FROM transcription_history");
  // Turns a failed query into false as well, so an error and an empty table both stop the test
  // here.
  ASSERT_TRUE(row->step().value_or(false));
  const auto text = row->text("transcription_text").value();
  // Looks for two words of the spoken sentence only, so small differences in the recognised text
  // do not matter.
  EXPECT_NE(text.find("young man"), std::string::npos) << text;
  const auto id = row->optional_text("dictation_id").value();
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->starts_with("d-")) << *id;
  EXPECT_NE(*id, "d-old");
  EXPECT_EQ(row->integer("retranscribed").value(), 1);

  // Exactly one request is expected, so a second upload of the same recording would fail the test.
  const auto uploads = entries("/v1/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  auto form = fake_service::parse_multipart(uploads[0].header("Content-Type").value_or(""), uploads[0].body);
  ASSERT_TRUE(form) << form.error().message;
  bool names_the_old_dictation = false;
  // Goes through all the parts and gathers the result, so the order of the form's fields is free.
  for (const auto& part : form->parts)
    names_the_old_dictation |= part.name == "supersedes_dictation_id" && part.value == "d-old";
  EXPECT_TRUE(names_the_old_dictation);
}

}  // namespace
}  // namespace parlavo::shell
