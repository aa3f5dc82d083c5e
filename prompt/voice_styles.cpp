/*
 * Holds the built-in style rules as constant tables and prepares the style, term and baseline
 * parts of a clean-up request. A caller finds a group by application name or by id, then passes it
 * with a variant id to resolve_variant_id, whose result carries the rule line in German and
 * English. The lookups return pointers and references into this static data, so callers free
 * nothing. term_list and the baseline conversions work apart from the tables.
 */
#include "prompt/voice_styles.hpp"

#include <spdlog/spdlog.h>

#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::prompt {

namespace {

// Matched as parts of a name without regard to case, so "Mail" also hits "Webmail". The rule lines
// below spell out the same names, so a change here needs one there too.
constexpr std::string_view kMailApps[] = {"Outlook", "Thunderbird", "Mail"};
constexpr std::string_view kChatApps[] = {"Slack", "Teams", "Discord", "WhatsApp", "Telegram", "Signal"};
constexpr std::string_view kEditorApps[] = {"Visual Studio Code", "Visual Studio", "IntelliJ", "Cursor"};

// A stored id that is renamed here falls back to the group's default. The two texts of "foermlich"
// are not translations of each other: the German one turns du into Sie, the English one writes out
// contractions.
constexpr StyleVariant kMailVariants[] = {
    {"foermlich",
     "- Mail (Outlook, Thunderbird, Mail): förmlicher Geschäftston. Abweichend von allen Grundregeln schreibst du die "
     "Du-Anrede durchgehend in die Sie-Form um: aus \"kannst du\" wird \"können Sie\", aus \"danke für deine "
     "Rückmeldung\" wird \"vielen Dank für Ihre Rückmeldung\", aus \"ich sage dir Bescheid\" wird \"ich gebe Ihnen "
     "Bescheid\". Vollständige Sätze, saubere Absätze, keine Ausrufezeichen. Eine diktierte Anrede steht allein in der "
     "ersten Zeile, danach folgt eine Leerzeile. Erfinde nie eine Anrede, eine Grußformel oder Namen.",
     "- Mail (Outlook, Thunderbird, Mail): formal business tone. Overriding all base rules, write out contractions "
     "(\"can't\" becomes \"cannot\", \"I'll\" becomes \"I will\"), full sentences, clean paragraphs, no exclamation "
     "marks. A dictated salutation stands alone on the first line, followed by a blank line. Never invent a "
     "salutation, a sign-off, or names."},
    {"sachlich",
     "- Mail (Outlook, Thunderbird, Mail): saubere Absätze; eine diktierte Anrede (\"Hallo Mara\") steht allein in der "
     "ersten Zeile, danach folgt eine Leerzeile. Erfinde nie eine Anrede oder Grußformel.",
     "- Mail (Outlook, Thunderbird, Mail): clean paragraphs; a dictated salutation (\"Hi Mara\") stands alone on the "
     "first line, followed by a blank line. Never invent a salutation or a sign-off."},
    {"locker",
     "- Mail (Outlook, Thunderbird, Mail): locker und direkt, kurze Sätze dürfen kurz bleiben, saubere Absätze; eine "
     "diktierte Anrede (\"Hallo Mara\") steht allein in der ersten Zeile, danach folgt eine Leerzeile. Erfinde nie "
     "eine Anrede oder Grußformel.",
     "- Mail (Outlook, Thunderbird, Mail): relaxed and direct, short sentences may stay short, clean paragraphs; a "
     "dictated salutation (\"Hi Mara\") stands alone on the first line, followed by a blank line. Never invent a "
     "salutation or a sign-off."},
};

constexpr StyleVariant kChatVariants[] = {
    {"sachlich",
     "- Messenger (Slack, Teams, Discord, WhatsApp, Telegram, Signal): sachlicher Ton, vollständige Sätze, normale "
     "Zeichensetzung, keine zusätzlichen Absätze, keine Anrede und keine Grußformel ergänzen.",
     "- Messenger (Slack, Teams, Discord, WhatsApp, Telegram, Signal): matter-of-fact tone, complete sentences, "
     "normal punctuation, no additional paragraphs, never add a salutation or a sign-off."},
    {"locker",
     "- Messenger (Slack, Teams, Discord, WhatsApp, Telegram, Signal): locker, kurze Sätze dürfen kurz bleiben, keine "
     "zusätzlichen Absätze, keine Anrede und keine Grußformel ergänzen.",
     "- Messenger (Slack, Teams, Discord, WhatsApp, Telegram, Signal): casual, short sentences may stay short, no "
     "additional paragraphs, never add a salutation or a sign-off."},
    {"sehr_locker",
     "- Messenger (Slack, Teams, Discord, WhatsApp, Telegram, Signal): abweichend von allen Grundregeln schreibst du "
     "durchgehend klein (auch Namen und Begriffe aus der Liste) und setzt Kommas statt Punkte, am Textende steht kein "
     "Punkt. Kurze Sätze, keine Absätze, keine Anrede und keine Grußformel ergänzen.",
     "- Messenger (Slack, Teams, Discord, WhatsApp, Telegram, Signal): overriding all base rules, write everything in "
     "lowercase (including names and terms from the list) and use commas instead of periods, with no period at the "
     "end. Short sentences, no paragraphs, never add a salutation or a sign-off."},
};

// With a single variant, any id resolves to "standard".
constexpr StyleVariant kEditorVariants[] = {
    {"standard",
     "- Editor (Visual Studio Code, Visual Studio, IntelliJ, Cursor): nicht umformatieren, keine Absätze, "
     "Fachbegriffe und Anglizismen exakt lassen, keine typografischen Anführungszeichen.",
     "- Editor (Visual Studio Code, Visual Studio, IntelliJ, Cursor): do not reformat, no paragraphs, keep technical "
     "terms and jargon exactly as spoken, no typographic quotation marks."},
};

}  // namespace

// The order decides when a name fits two groups: "Mail for Teams" becomes mail. Each default
// should equal an id in its own variants, and no variant list may be empty, as resolve_variant_id
// ends with front().
const std::array<StyleGroup, 3> VOICE_STYLES = {{
    {"mail", kMailApps, kMailVariants, "sachlich"},
    {"chat", kChatApps, kChatVariants, "locker"},
    {"editor", kEditorApps, kEditorVariants, "standard"},
}};

const StyleGroup* find_style(std::string_view id) {
  for (const auto& group : VOICE_STYLES) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

// " Slack Desktop " becomes "slack desktop", fits no mail fragment and returns chat at "slack".
const StyleGroup* style_for_app(std::string_view app_name) {
  auto trimmed = text::trim(app_name);
  if (trimmed.empty()) return nullptr;
  const std::string name = text::to_lower(trimmed);
  for (const auto& group : VOICE_STYLES) {
    for (auto fragment : group.apps) {
      if (name.find(text::to_lower(fragment)) != std::string::npos) return &group;
    }
  }
  return nullptr;
}

// "sehr_locker" asked of the mail group is not found by the first loop, so the second returns
// "sachlich".
const StyleVariant& resolve_variant_id(const StyleGroup& group, std::string_view variant_id) {
  for (const auto& variant : group.variants)
    if (variant.id == variant_id) return variant;
  for (const auto& variant : group.variants)
    if (variant.id == group.default_variant) return variant;
  return group.variants.front();
}

std::vector<std::string> term_list(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const auto& word : words) {
    auto trimmed = text::trim(word);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  std::vector<std::string> taken;
  std::size_t sum = 0;
  for (auto& word : kept) {
    // Terms of 300 and 298 characters add up to 300 + 2 + 298 = 600 and both fit; a third of one
    // character makes 603 and ends the list.
    sum += text::char_count(word) + (taken.empty() ? 0 : 2);
    // Stops at the first word that does not fit instead of trying shorter ones after it, so the
    // result is an unbroken start of the kept words. A first word above 600 characters passes
    // because taken is still empty; the next one is then cut.
    if (sum > kTermBudget && !taken.empty()) {
      log::get("parlavo_prompt")
          ->info("Dictation prompt term list budget ({} chars) reached after {} of {} dictionary word(s); {} left "
                 "out, in dictionary order",
                 kTermBudget, taken.size(), kept.size(), kept.size() - taken.size());
      break;
    }
    taken.push_back(std::move(word));
  }
  return taken;
}

// Returns the words parse_baseline accepts, so the two must change together.
std::string_view label(PostProcessBaseline baseline) {
  return baseline == PostProcessBaseline::leicht ? "leicht" : "stark";
}

// Case counts and nothing is trimmed: "Stark" gives nullopt, which leaves the fallback to the
// caller.
std::optional<PostProcessBaseline> parse_baseline(std::string_view text) {
  if (text == "leicht") return PostProcessBaseline::leicht;
  if (text == "stark") return PostProcessBaseline::stark;
  return std::nullopt;
}

}  // namespace parlavo::prompt
