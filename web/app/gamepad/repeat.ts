// Held buttons and their repeats: a button fires on its first frame, and a repeating one again
// once it has been held longer than `delay`, then every `every` milliseconds.

export interface RepeatRule {
  delay: number;
  every: number;
  repeats(button: number): boolean;
}

export class HeldButtons {
  private held = new Map<number, { since: number; last: number }>();

  /** The buttons that fire this frame; released buttons are forgotten. */
  step(pressed: ReadonlySet<number>, now: number, rule: RepeatRule): number[] {
    const fired: number[] = [];
    for (const b of pressed) {
      const h = this.held.get(b);
      if (!h) {
        this.held.set(b, { since: now, last: now });
        fired.push(b);
      } else if (rule.repeats(b) && now - h.since > rule.delay && now - h.last > rule.every) {
        h.last = now;
        fired.push(b);
      }
    }
    for (const b of [...this.held.keys()]) if (!pressed.has(b)) this.held.delete(b);
    return fired;
  }

  /** Takes the buttons held now as already pressed, so they do not fire. */
  absorb(pressed: ReadonlySet<number>, now: number): void {
    this.held.clear();
    for (const b of pressed) this.held.set(b, { since: now, last: now });
  }

  get size(): number {
    return this.held.size;
  }
}
