// The application version, read once from the framework for the page's life.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../lib/runtime";

let read: Promise<string | null> | null = null;

export function appVersion(): Promise<string | null> {
  read ??= invoke("plugin:app|version").then(
    (v) => (typeof v === "string" ? v : null),
    (e) => {
      console.warn("Failed to read the app version:", e);
      return null;
    },
  );
  return read;
}

export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void appVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);
  return version;
}
