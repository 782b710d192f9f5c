// Trackpad swipes: horizontal wheel movement turned into single page turns. After a turn the rest
// of the same swipe (its inertial tail) turns nothing, until the movement reverses or pushes anew.

export type SwipeResult = "pass" | "swallow" | "next" | "prev" | "pan";

const GAP_MS = 180;
const AXIS_PX = 4;
const TURN_PX = 50;

export class SwipeTracker {
  private last = -Infinity;
  private dist = 0;
  private ax = 0;
  private ay = 0;
  private axis: "x" | "y" | null = null;
  private speed = 0;
  private latched = false;
  private peak = 0;
  private low = 0;

  /** One wheel event in pixels; `forward` is whether positive movement reads forward. */
  feed(dx: number, dy: number, at: number, zoomed: boolean, forward: boolean): SwipeResult {
    if (at - this.last > GAP_MS) {
      this.dist = 0;
      this.ax = 0;
      this.ay = 0;
      this.axis = null;
      this.speed = 0;
      this.latched = false;
    }
    this.last = at;
    if (zoomed) return "pan";
    if (this.axis === null) {
      this.ax += Math.abs(dx);
      this.ay += Math.abs(dy);
      if (this.ax + this.ay < AXIS_PX) return this.ax <= this.ay ? "pass" : "swallow";
      this.axis = this.ax > this.ay ? "x" : "y";
    }
    if (this.axis === "y") return "pass";
    this.speed = 0.35 * dx + 0.65 * this.speed;
    const g = this.speed;
    if (this.latched) {
      const reversed = Math.sign(g) !== 0 && Math.sign(g) !== Math.sign(this.peak) && Math.abs(g) >= 6;
      if (Math.abs(g) > Math.abs(this.peak) && Math.sign(g) === Math.sign(this.peak)) {
        this.peak = g;
        this.low = g;
      } else if (Math.abs(g) < Math.abs(this.low)) this.low = g;
      const push =
        Math.abs(g) >= 6 &&
        Math.abs(this.low) < 0.6 * Math.abs(this.peak) &&
        Math.abs(g) > 2.2 * Math.abs(this.low);
      if (!reversed && !push) return "swallow";
      this.latched = false;
      this.dist = 0;
    }
    this.dist += dx;
    if (Math.abs(this.dist) < TURN_PX) return "swallow";
    const positive = this.dist > 0;
    this.dist = 0;
    this.latched = true;
    this.peak = g;
    this.low = g;
    return positive === forward ? "next" : "prev";
  }
}
