import { beforeEach, describe, expect, it } from "vitest";
import { commands, listen, once } from "../src/lib/bridge";
import { FakeBridge } from "./fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
});

describe("command forms", () => {
  it("a wrapped command resolves its core error and never rejects", async () => {
    bridge.answers.get_app_settings = () => {
      throw "settings store unavailable";
    };
    await expect(commands.getAppSettings()).resolves.toEqual({ status: "error", error: "settings store unavailable" });
  });

  it("a wrapped command passes a fault of the page or bridge on as a rejection", async () => {
    bridge.answers.get_app_settings = () => {
      throw new Error("bridge broke");
    };
    await expect(commands.getAppSettings()).rejects.toThrow("bridge broke");
  });

  it("plain and no-value commands reject with the core's error", async () => {
    bridge.answers.current_notice = () => {
      throw "no notice queue";
    };
    bridge.answers.dismiss_notice = () => {
      throw "unknown id";
    };
    await expect(commands.currentNotice()).rejects.toBe("no notice queue");
    await expect(commands.dismissNotice(4)).rejects.toBe("unknown id");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "dismiss_notice", args: { id: 4 } });
  });
});

describe("events", () => {
  it("unlisten stops delivery and tells the core", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("mic-dead", (e) => seen.push(e.payload));
    bridge.deliver("mic-dead", true);
    unlisten();
    bridge.deliver("mic-dead", false);
    expect(seen).toEqual([true]);
    await Promise.resolve();
    expect(bridge.subscriptionCount("mic-dead")).toBe(0);
  });

  it("once fires once", async () => {
    const seen: unknown[] = [];
    await once("hide-notice", (e) => seen.push(e.event));
    bridge.deliver("hide-notice", null);
    bridge.deliver("hide-notice", null);
    expect(seen).toEqual(["hide-notice"]);
  });
});
