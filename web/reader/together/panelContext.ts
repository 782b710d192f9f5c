// What the Together panel's sections are given: the room client, its state and the reader around it.
import type { RoomClient } from "../../app/together/room";
import type { RoomState } from "../../app/together/roomRecords";

export interface PanelContext {
  client: RoomClient;
  state: RoomState;
  seriesTitle: string;
  position: { chapter: number; label: string; page: number } | null;
  /** Chapters and volumes of my series, for the Up next chips. */
  chapters: { index: number; label: string }[];
  volumes: { n: number; startIndex: number }[];
  libraryTitles: string[];
  signedIn: boolean;
  openSignIn(): void;
  openProfile(user: string): void;
  onClose(): void;
  /** The cover of a series of my library by its title ("" when I have none). */
  coverOf(series: string): string;
  sharing: boolean;
  viewing: "" | "connecting" | "live" | "ended" | "failed";
  watchers: number;
  viewPages(on: boolean): void;
  drawing: boolean;
  setDrawing(on: boolean): void;
}

export type Derived = ReturnType<RoomClient["derived"]>;
