// The settings slider: shows every movement at once and writes through a
// write limit; releasing it (pointer or key) writes the held value.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { limitWrites } from "./write-limit";

export function Schieberegler({ value, min, max, step, label, onWrite, format }: {
  value: number; min: number; max: number; step: number; label: string; onWrite: (value: number) => void; format: (value: number) => string;
}) {
  const [moving, setMoving] = useState<number | null>(null);
  const write = useRef(onWrite);
  write.current = onWrite;
  const limit = useMemo(() => limitWrites<number>((v) => write.current(v)), []);
  const input = useRef<HTMLInputElement>(null);
  const end = () => {
    limit.flush();
    setMoving(null);
  };
  useEffect(() => () => limit.flush(), [limit]);
  // The native change event (the end of a drag or a key step): compat maps a
  // JSX onChange of an input to its input event.
  useEffect(() => {
    const el = input.current;
    el?.addEventListener("change", end);
    return () => el?.removeEventListener("change", end);
  });
  const clamped = Math.min(max, Math.max(min, Number.isFinite(value) ? value : min));
  const shown = moving ?? clamped;
  return (
    <>
    <input ref={input} type="range" class="schieber" min={min} max={max} step={step} value={shown} aria-label={label}
      onInput={(e) => {
        const next = Number((e.currentTarget as HTMLInputElement).value);
        setMoving(next);
        limit.push(next);
      }}
      onPointerUp={end} onKeyUp={end} onBlur={end} />
    <span class="einstellungen-wert">{format(shown)}</span>
    </>
  );
}
