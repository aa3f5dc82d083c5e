// A component reading a shared store draws again for a change that lands
// between its drawing and the moment its subscription starts.
import { render } from "preact";
import { expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import { useStore } from "../src/main/stores/use-store";

it("keeps a change made before the subscription started", async () => {
  const store = createStore<{ value: string }>()(() => ({ value: "before" }));
  const Shown = () => <span>{useStore(store, (s) => s.value)}</span>;
  const root = document.createElement("div");
  render(<Shown />, root);
  expect(root.textContent).toBe("before");
  // Effects run after the paint: this change comes first.
  store.setState({ value: "after" });
  // Waited for, not timed: on a loaded machine the effect runs late.
  await vi.waitFor(() => expect(root.textContent).toBe("after"), { timeout: 10_000 });
  render(null, root);
});
