// The voice styles page: the baseline of the clean-up in every app, and the
// built-in styles for mail, chat and code editors with their variants.
import { useId, useState } from "preact/hooks";
import { Abschnittskopf, Karte, Reiter, Schalter, Seitenkopf } from "../../../components";
import { t } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import { StyleCardGroup, type StyleCard } from "./StyleCards";
import "./styles.css";

const BASELINES = ["roh", "leicht", "stark"] as const;
const GROUPS = ["mail", "chat", "editor", "other"] as const;
type Group = (typeof GROUPS)[number];
const VARIANTS: Record<"mail" | "chat", string[]> = {
  mail: ["foermlich", "sachlich", "locker"],
  chat: ["sachlich", "locker", "sehr_locker"],
};
const APPS: Record<"mail" | "chat" | "editor", string[]> = {
  mail: ["Outlook", "Thunderbird", "Mail"],
  chat: ["Slack", "Teams", "Discord", "WhatsApp", "Telegram", "Signal"],
  editor: ["VS Code", "Cursor", "Visual Studio", "IntelliJ"],
};

function MailExample({ text }: { text: string }) {
  return (
    <span class="sk-post">
      <span class="sk-an">{t("voiceStyles.mail.to")}</span>
      <span>{t("voiceStyles.mail.greeting")}<br />{text}</span>
    </span>
  );
}

function ChatExample({ text }: { text: string }) {
  return (
    <span class="sk-chat">
      <span class="sk-avatar" aria-hidden="true">{t("voiceStyles.chat.avatarInitials")}</span>
      <span>
        <span class="sk-kontakt"><b>{t("voiceStyles.chat.contactName")}</b> <span class="sk-zeit">{t("voiceStyles.chat.time")}</span></span>
        <span class="sk-nachricht">{text}</span>
      </span>
    </span>
  );
}

const variantCards = (group: "mail" | "chat"): StyleCard[] =>
  VARIANTS[group].map((id) => {
    const key = `voiceStyles.${group}.variants.${id}`;
    const text = t(`${key}.example`);
    return { id, name: t(`${key}.name`), mechanic: t(`${key}.mechanic`), example: group === "mail" ? <MailExample text={text} /> : <ChatExample text={text} /> };
  });

export function VoiceStylesPage() {
  const store = useSettings();
  const [tab, setTab] = useState<Group>("mail");
  const baselineHeading = useId();
  const styles = store.settings?.voice_styles ?? [];
  const baselineCards: StyleCard[] = BASELINES.map((id) => ({
    id,
    name: t(`voiceStyles.baseline.${id}.name`),
    mechanic: t(`voiceStyles.baseline.${id}.mechanic`),
    example: <span class="sk-absatz">{t(`voiceStyles.baseline.${id}.example`)}</span>,
  }));

  const panel = () => {
    if (tab === "other") {
      return (
        <>
          <div class="sk-zeile"><span class="sk-gedaempft">{t("voiceStyles.other.appliesIn")}</span></div>
          <Karte><p class="sk-text">{t("voiceStyles.other.description")}</p></Karte>
        </>
      );
    }
    const style = styles.find((s) => s.id === tab);
    const enabled = style?.enabled ?? false;
    const groupLabel = t(`voiceStyles.tabs.${tab}`);
    return (
      <>
        <div class="sk-zeile">
          <span class="sk-gedaempft">{t("voiceStyles.appliesIn", { apps: APPS[tab].join(", ") })}</span>
          <label class="sk-schalter">
            <span>{t("voiceStyles.ownStyle", { group: groupLabel })}</span>
            <Schalter checked={enabled} label={t("voiceStyles.ownStyle", { group: groupLabel })}
              onChange={(next) => void store.setVoiceStyleEnabled(tab, next)} />
          </label>
        </div>
        {tab === "editor" ? (
          <div class={enabled ? "" : "sk-gedimmt"}><Karte><p class="sk-text">{t("voiceStyles.editor.description")}</p></Karte></div>
        ) : (
          <StyleCardGroup cards={variantCards(tab)} chosen={style?.variant} disabled={!enabled} label={groupLabel}
            onChoose={(id) => void store.setVoiceStyleVariant(tab, id)} />
        )}
      </>
    );
  };

  return (
    <div class="seite sk-seite">
      <Seitenkopf title={t("voiceStyles.title")} />
      <section>
        <Abschnittskopf id={baselineHeading} title={t("voiceStyles.baseline.title")} right={t("voiceStyles.baseline.appliesIn")} />
        <StyleCardGroup cards={baselineCards} chosen={store.voiceStylesBaseline} labelledBy={baselineHeading}
          onChoose={(id) => void store.setVoiceStylesBaseline(id as never)} />
      </section>
      <section>
        <Abschnittskopf title={t("voiceStyles.perApp")} />
        <Reiter idPrefix="stile" label={t("voiceStyles.perApp")} active={tab} onChange={(id) => setTab(id as Group)}
          items={GROUPS.map((g) => ({ id: g, label: t(`voiceStyles.tabs.${g}`) }))} />
        <div role="tabpanel" aria-labelledby={`stile-${tab}`} class="sk-tafel">{panel()}</div>
      </section>
    </div>
  );
}
