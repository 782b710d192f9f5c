// The parts of the page-flip component the book uses (the package ships no type declarations).
declare module "page-flip" {
  export interface FlipSettings {
    width: number;
    height: number;
    size: "fixed" | "stretch";
    minWidth: number;
    maxWidth: number;
    minHeight: number;
    maxHeight: number;
    startPage: number;
    usePortrait: boolean;
    showCover: boolean;
    maxShadowOpacity: number;
    flippingTime: number;
    swipeDistance: number;
    useMouseEvents: boolean;
    showPageCorners: boolean;
    disableFlipByClick: boolean;
    mobileScrollSupport: boolean;
    autoSize: boolean;
  }
  export interface FlipEvent<T = unknown> {
    data: T;
  }
  export class PageFlip {
    constructor(element: HTMLElement, settings: Partial<FlipSettings>);
    loadFromHTML(items: HTMLElement[]): void;
    updateFromHtml(items: HTMLElement[]): void;
    getCurrentPageIndex(): number;
    getPageCount(): number;
    getOrientation(): "portrait" | "landscape";
    getState(): string;
    turnToPage(page: number): void;
    turnToNextPage(): void;
    turnToPrevPage(): void;
    flipNext(corner?: "top" | "bottom"): void;
    flipPrev(corner?: "top" | "bottom"): void;
    flip(page: number, corner?: "top" | "bottom"): void;
    getBoundsRect(): { left: number; top: number; width: number; height: number; pageWidth: number };
    getFlipController(): { flip(point: { x: number; y: number }): void };
    update(): void;
    destroy(): void;
    on(
      event: "flip" | "changeOrientation" | "changeState" | "init",
      handler: (e: FlipEvent) => void,
    ): PageFlip;
  }
}
