// When the new-chapter pass runs: a while after the plug-in turns on, then every half hour, and
// again after a change of what it looks at; never two at once.
export const FIRST_PASS_MS = 90_000;
export const PASS_EVERY_MS = 30 * 60_000;

export class PassSchedule {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private again = false;
  private firstDone = false;
  /** Moves on at every start and stop, so a pass that ends after a stop schedules nothing. */
  private generation = 0;

  constructor(private pass: () => Promise<void>) {}

  /** The plug-in turned on (or was on at start). */
  start(): void {
    this.stop();
    this.firstDone = false;
    this.timer = setTimeout(() => void this.run(), FIRST_PASS_MS);
  }

  stop(): void {
    this.generation++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.again = false;
  }

  /** Something the pass looks at changed. Before the first pass the first one covers it. */
  changed(): void {
    if (this.running) this.again = true;
    else if (this.firstDone) void this.run();
  }

  private async run(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.running) {
      this.again = true;
      return;
    }
    const generation = this.generation;
    this.running = true;
    try {
      await this.pass();
    } catch {
      // the next trigger tries again
    }
    this.running = false;
    if (generation !== this.generation) {
      // a start while this pass ran: its first pass waited for this one
      if (this.again) {
        this.again = false;
        void this.run();
      }
      return;
    }
    this.firstDone = true;
    this.timer = setTimeout(() => void this.run(), PASS_EVERY_MS);
    if (this.again) {
      this.again = false;
      void this.run();
    }
  }
}
