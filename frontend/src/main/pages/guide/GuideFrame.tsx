// The frame of every guide page: product name and step bar on top, one
// centred column, a footer with a left and a right group, the version.
import type { ComponentChildren } from "preact";
import { Icon } from "../../../components";
import { t } from "../../../lib/runtime";
import { useAppVersion } from "../../app-version";
import { PRODUCT_NAME } from "../../brand";
import { STEPS, stepState, type StepId } from "./steps";

export function StepBar({ current }: { current: StepId | null }) {
  return (
    <ol class="schrittleiste" aria-label={t("einrichtung.schrittleiste")}>
      {STEPS.map((step, i) => {
        const state = stepState(step, current);
        return (
          <li key={step} class={`schritt schritt-${state}`} aria-current={state === "aktiv" ? "step" : undefined} data-state={state}>
            {i > 0 && <span class="schritt-linie" aria-hidden="true" />}
            <span class="schritt-kreis" aria-hidden="true">{state === "fertig" ? <Icon name="check" size={14} /> : i + 1}</span>
            <span class="schritt-name">{t(`einrichtung.schritte.${step}`)}</span>
          </li>
        );
      })}
    </ol>
  );
}

export type GuideFrameProps = {
  stepBar?: ComponentChildren;
  title?: ComponentChildren;
  text?: ComponentChildren;
  children?: ComponentChildren;
  footerLeft?: ComponentChildren;
  footerRight?: ComponentChildren;
  // Keep the footer bar even with nothing in it.
  emptyFooter?: boolean;
};

export function GuideFrame(props: GuideFrameProps) {
  const version = useAppVersion();
  const footer = props.footerLeft || props.footerRight || props.emptyFooter;
  return (
    <main class="bildschirm einrichtung">
      <header class="einrichtung-kopf">
        <div class="produktname">{PRODUCT_NAME}</div>
        {props.stepBar}
      </header>
      <div class="einrichtung-mitte">
        <div class="einrichtung-spalte">
          {props.title && <h1 class="einrichtung-titel">{props.title}</h1>}
          {props.text && <p class="einrichtung-text">{props.text}</p>}
          {props.children}
        </div>
      </div>
      {footer && (
        <footer class="einrichtung-fuss">
          <div class="knopfgruppe">{props.footerLeft}</div>
          <div class="knopfgruppe">{props.footerRight}</div>
        </footer>
      )}
      {version && <div class="einrichtung-version">{t("shell.version", { version })}</div>}
    </main>
  );
}
