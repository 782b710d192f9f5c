// Reader control: bound buttons fire reader actions, as the keys they stand for or through the
// reader's own chapter steps. Page turns and scrolls repeat while a direction or shoulder is held.
import { actionOf, READER_ACTIONS, type Bindings, type ReaderAction } from "./bindings";
import { BTN } from "./buttons";
import { HeldButtons, type RepeatRule } from "./repeat";
import { gamepadReader, markPadActivity } from "./state";

const REPEAT_BUTTONS = new Set<number>([BTN.Right, BTN.Left, BTN.Down, BTN.Up, BTN.RB, BTN.LB]);
const REPEAT_ACTIONS = new Set<ReaderAction>(["nextPage", "prevPage", "scrollDown", "scrollUp"]);

export function pressKey(key: string, target: EventTarget = window): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  target.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true, cancelable: true }));
}

export function fireReaderAction(action: ReaderAction): void {
  const info = READER_ACTIONS.find((a) => a.action === action)!;
  if (info.key) pressKey(info.key);
  else if (action === "nextChapter") gamepadReader()?.nextChapter();
  else if (action === "prevChapter") gamepadReader()?.prevChapter();
}

export class ReaderControl {
  private held = new HeldButtons();
  private rule: RepeatRule;

  constructor(private bindings: () => Bindings) {
    this.rule = {
      delay: 450,
      every: 200,
      repeats: (b) => {
        const a = actionOf(this.bindings(), b);
        return REPEAT_BUTTONS.has(b) && a !== null && REPEAT_ACTIONS.has(a);
      },
    };
  }

  /** Buttons held when control starts (or a pad connects) do not fire. */
  absorb(pressed: ReadonlySet<number>, now: number): void {
    this.held.absorb(pressed, now);
  }

  /** One frame: the actions fired, in button order. */
  step(pressed: ReadonlySet<number>, now: number): ReaderAction[] {
    const b = this.bindings();
    const fired: ReaderAction[] = [];
    for (const button of this.held.step(pressed, now, this.rule)) {
      const action = actionOf(b, button);
      if (!action) continue;
      markPadActivity(now);
      fireReaderAction(action);
      fired.push(action);
    }
    return fired;
  }
}
