// A stand-in for the framework's page bridge: commands answered by a table,
// events delivered by the test.
type Handler = { fn: (record: { event: string; id: number; payload: unknown }) => void; once: boolean };
type Answer = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private readonly handlers = new Map<number, Handler>();
  private readonly subscriptions = new Map<number, { event: string; handler: number }>();
  private nextId = 1;
  answers: Record<string, Answer> = {};

  install() {
    const bridge = this;
    Object.defineProperty(window, "__PARLAVO_IPC__", {
      configurable: true,
      value: {
        invoke: (cmd: string, args: Record<string, unknown>) => bridge.invoke(cmd, args),
        handler: (fn: Handler["fn"], options: { once: boolean }) => {
          const id = bridge.nextId++;
          bridge.handlers.set(id, { fn, once: options.once });
          return id;
        },
        dropHandler: (id: number) => bridge.handlers.delete(id),
        assetUrl: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
        os: { platform: "linux", kind: "linux", version: "12" },
      },
    });
    return this;
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === "plugin:event|listen") {
      const id = this.nextId++;
      this.subscriptions.set(id, { event: String(args.event), handler: Number(args.handler) });
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      this.subscriptions.delete(Number(args.eventId));
      return null;
    }
    const answer = this.answers[cmd];
    if (!answer) throw `unknown command ${cmd}`;
    return answer(args);
  }

  deliver(event: string, payload: unknown) {
    for (const sub of this.subscriptions.values()) {
      if (sub.event !== event) continue;
      const entry = this.handlers.get(sub.handler);
      if (!entry) continue;
      if (entry.once) this.handlers.delete(sub.handler);
      entry.fn({ event, id: sub.handler, payload });
    }
  }

  subscriptionCount(event: string) {
    return [...this.subscriptions.values()].filter((s) => s.event === event).length;
  }
}
