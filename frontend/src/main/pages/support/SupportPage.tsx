// The support page: a choice between a problem report and feedback, the
// form of each with what goes along, and the screen after sending.
import { useEffect, useRef, useState } from "preact/hooks";
import type { HistoryEntry } from "../../../bindings";
import { Abschnittskopf, Icon, Karte, Knopf, Schalter, Seitenkopf, Zeile, formatNumber, rem } from "../../../components";
import { commands, currentLanguage, languageTable, t } from "../../../lib/runtime";
import { useAppVersion } from "../../app-version";
import { navigationStore, useNavigation, type SupportKind } from "../../stores/navigation";
import { MESSAGE_MAX_CHARS, WARN_AT_CHARS_LEFT, sendErrorText, systemName, whenLine, type OsFacts } from "./support";
import "./support.css";

const selectScreen = (s: { supportScreen: string }) => s.supportScreen;
const kindOfScreen = (screen: string): SupportKind => (screen === "problem" || screen === "sentProblem" ? "support" : "feedback");
const osFacts = (): OsFacts | undefined => (window as { __PARLAVO_IPC__?: { os?: OsFacts } }).__PARLAVO_IPC__?.os;

export function SupportPage() {
  const screen = useNavigation(selectScreen);
  const setScreen = navigationStore.getState().setSupportScreen;
  const [texts, setTexts] = useState<Record<SupportKind, string>>({ support: "", feedback: "" });
  const [dictation, setDictation] = useState<HistoryEntry | null>(null);
  const [withAudio, setWithAudio] = useState(false);
  const [withLog, setWithLog] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [focusKind, setFocusKind] = useState<SupportKind | null>(null);
  const [email, setEmail] = useState<string | null>(null);
  const version = useAppVersion();
  const footer = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const draft = navigationStore.getState().takeSupportDraft();
    if (draft?.kind === "support" && draft.dictation) setDictation(draft.dictation);
    // Without the address the account row only has no hint.
    commands.accountStatus().then(
      (answer) => (answer.status === "ok" ? setEmail(answer.data.email) : console.warn("Failed to read the account status:", answer.error)),
      (e) => console.warn("Failed to read the account status:", e),
    );
  }, []);
  useEffect(() => setError(null), [screen]);
  useEffect(() => { if (error) footer.current?.querySelector("button")?.focus(); }, [error]);

  const back = (kind: SupportKind) => { setFocusKind(kind); setScreen("choice"); };

  if (screen === "choice") return <Choice focusKind={focusKind} onPick={(kind) => setScreen(kind === "support" ? "problem" : "feedback")} />;
  if (screen === "sentProblem" || screen === "sentFeedback") {
    const problem = screen === "sentProblem";
    return (
      <div class="seite hs-seite">
        <Seitenkopf title={t(problem ? "support.sentProblemTitle" : "support.sentFeedbackTitle")} />
        <p>{t(problem ? "support.sentProblemText" : "support.sentFeedbackText")}</p>
        <div><Knopf variant="voll" autoFocus onClick={() => back(problem ? "support" : "feedback")}>{t("support.backToSupport")}</Knopf></div>
      </div>
    );
  }

  const kind = kindOfScreen(screen);
  const problem = kind === "support";
  const text = texts[kind];
  const left = MESSAGE_MAX_CHARS - text.length;
  const attached = problem ? dictation : null;
  const os = systemName(osFacts());
  const language = languageTable.find((l) => l.code === currentLanguage())?.nativeName ?? currentLanguage();
  const title = t(problem ? "support.problem" : "support.feedback");

  const send = async () => {
    const body = text.trim();
    if (!body || sending) return;
    setSending(true);
    setError(null);
    try {
      const choice = attached ? { id: attached.id, include_audio: withAudio && attached.audio_available } : null;
      const answer = await commands.sendMessage(kind, body, problem && withLog, choice);
      if (answer.status === "ok") {
        setTexts((all) => ({ ...all, [kind]: "" }));
        if (problem) { setWithLog(false); setWithAudio(false); setDictation(null); }
        setScreen(problem ? "sentProblem" : "sentFeedback");
        return;
      }
      if (answer.error === "dictation_gone") { setDictation(null); setWithAudio(false); }
      setError(sendErrorText(answer.error));
    } catch (e) {
      console.error("Failed to send the message:", e);
      setError(sendErrorText("unreachable"));
    } finally {
      setSending(false);
    }
  };

  return (
    <div class="seite hs-seite">
      <Seitenkopf title={title} above={<button type="button" class="hs-zurueck" onClick={() => back(kind)}>{t("support.back")}</button>} />
      <textarea class="textfeld hs-text" autoFocus value={text} maxLength={MESSAGE_MAX_CHARS} disabled={sending} aria-label={title}
        placeholder={t(problem ? "support.placeholderProblem" : "support.placeholderFeedback")}
        style={{ minHeight: rem(problem ? (attached ? 96 : 120) : 168) }}
        onInput={(e) => { const value = e.currentTarget.value; setTexts((all) => ({ ...all, [kind]: value })); }} />
      <div class={left <= WARN_AT_CHARS_LEFT ? "hs-rest hs-warnung" : "hs-rest"}>{t("support.remaining", { count: left, value: formatNumber(left) })}</div>
      <section>
        <Abschnittskopf title={t("support.attached")} />
        <Karte>
          {attached && (
            <div class="zeile zeile-erste hs-diktat" data-dictation={attached.id}>
              <div class="hs-diktat-kopf"><span class="zeile-titel">{t("support.dictation")}</span><span class="zeile-hinweis">{whenLine(attached)}</span></div>
              <div class="hs-spalten">
                <div><div class="zeile-hinweis">{t("support.raw")}</div><div class="hs-auszug hs-gedaempft">{attached.transcription_text}</div></div>
                <div><div class="zeile-hinweis">{t("support.result")}</div><div class="hs-auszug">{attached.post_processed_text ?? attached.transcription_text}</div></div>
              </div>
            </div>
          )}
          {attached?.audio_available && (
            <Zeile title={t("support.audio")} hint={t("support.audioHint")}
              control={<Schalter checked={withAudio} label={t("support.audio")} disabled={sending} onChange={setWithAudio} />} />
          )}
          {problem && (
            <Zeile first={!attached} title={t("support.log")} hint={t("support.logHint")}
              control={<Schalter checked={withLog} label={t("support.log")} disabled={sending} onChange={setWithLog} />} />
          )}
          <Zeile first={!problem} title={t("support.system")}
            hint={version && os ? t("support.systemValue", { version, os, language }) : undefined} />
          <Zeile title={t("support.account")}
            hint={email ? t(problem ? "support.replyTo" : "support.sentFrom", { email }) : undefined} />
        </Karte>
      </section>
      <div ref={footer} class="hs-fuss">
        {error ? <p role="alert" class="hs-fehler">{error}</p> : <p class="hs-vertrauen">{t("support.trust")}</p>}
        <Knopf variant="voll" size={40} disabled={!text.trim() || sending} onClick={() => void send()}>
          {t(sending ? "support.sending" : "support.send")}
        </Knopf>
      </div>
    </div>
  );
}

function Choice({ focusKind, onPick }: { focusKind: SupportKind | null; onPick: (kind: SupportKind) => void }) {
  const cards = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focusKind) cards.current?.querySelector<HTMLButtonElement>(`[data-kind="${focusKind}"]`)?.focus();
  }, []);
  return (
    <div class="seite hs-seite">
      <Seitenkopf title={t("support.title")} />
      <div ref={cards} class="hs-wahl">
        {(["support", "feedback"] as const).map((kind) => (
          <button key={kind} type="button" class="hs-karte" data-kind={kind} onClick={() => onPick(kind)}>
            <span class="hs-karte-text">
              <span class="hs-karte-titel">{t(kind === "support" ? "support.problem" : "support.feedback")}</span>
              <span class="hs-karte-zeile">{t(kind === "support" ? "support.problemText" : "support.feedbackText")}</span>
            </span>
            <Icon name="chevronRight" />
          </button>
        ))}
      </div>
    </div>
  );
}
