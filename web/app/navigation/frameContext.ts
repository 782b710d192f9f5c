// The frame's API as views see it, and the context that hands it out (`useFrame`).
import { createContext, useContext } from "react";
import type { AccountService, AccountState } from "../account/service";
import { type ConfirmAnswer, type ConfirmRequest } from "../pieces/dialogs";
import { type Panes, type Side, type ViewId } from "./panes";
import { type RequestType } from "../account/contrib";
import { type CatalogView } from "../catalog/useCatalog";
import type { CollectionsStore } from "../model/collections";
import { type SeriesCard } from "../model/series";
import { type PluginSupport, type PluginSwitches, type SwitchId } from "../features/switches";
import type { DownloadRequests } from "../downloads/requests";
import type { FlowEngine } from "../flows/engine";

export interface CurrentSeries {
  id: string | null;
  path: string | null;
}

export type OrganizeGateAnswer = "cancel" | "anyway" | "download";
export type BulkOrganizeGateAnswer = OrganizeGateAnswer | "skip";

export interface Gate<Req, Ans> {
  request: Req;
  resolve: (answer: Ans) => void;
}

/**
 * A search Discover is asked to show, or with `id` the catalogue series whose drawer it opens;
 * `seq` tells two requests of one text apart.
 */
export interface DiscoverSearch {
  text: string;
  seq: number;
  id?: string;
}

export interface ToolSeed {
  view: ViewId;
  path: string;
}

/** What another view asks the Requests page to open with. */
export interface RequestsOpen {
  tab: "requests" | "contribute";
  /** Requests tab: the kind of request to compose. */
  type?: RequestType;
  /** The request's title, or the new series' title on the Contribute tab. */
  title?: string;
  /** Contribute tab: the catalogue series to correct. */
  seriesId?: string | number;
}

export interface RequestsSeed extends RequestsOpen {
  /** Tells one opening from the next, so the page takes each seed once. */
  serial: number;
}

export interface FrameApi {
  panes: Panes;
  activeView: ViewId;
  effectiveView: ViewId;
  setView(view: ViewId): void;
  closePane(side: Side): void;
  swapPanes(): void;
  focusPane(side: Side): void;
  onOpenRight(navigate: () => void): void;
  goLibrary(): void;
  onSelectRoot(root: string): void;
  clearSelectedRoot(): void;
  goDiscover(): void;
  goCollections(): void;
  goSocial(): void;
  goDownloads(): void;
  goOrganize(folder?: string): void;
  goOptimize(folder?: string): void;
  goDuplicates(): void;
  goPages(): void;
  goFlows(): void;
  goPlugins(): void;
  goRequests(): void;
  goShare(): void;
  goSettings(): void;
  /** Opens the settings at one section (its id), as the presence notice's action does. */
  goSettingsAt(section: string): void;
  goAccountSettings(): void;
  goProfile(): void;
  goRankings(): void;
  selectedRoot: string | null;
  libraryScrollReset: number;
  toolSeed: ToolSeed | null;
  settingsSection: string | null;
  rankingsOpen: boolean;
  setRankingsOpen(open: boolean): void;
  /** Opens the Requests page on a tab with something filled in. */
  openRequests(open: RequestsOpen): void;
  requestsSeed: RequestsSeed | null;

  library: SeriesCard[];
  setLibrary(list: SeriesCard[]): void;
  currentSeries: SeriesCard | null;
  openSeries(card: SeriesCard): void;
  /** Opens the reader on a series: at its first page, or where reading it stopped. */
  /** Opens the reader at the series' start, its resume point, or the first chapter of a volume. */
  readSeries(card: SeriesCard, at: "start" | "resume" | { volume: number }): void;
  setTransientSeries(card: SeriesCard | null): void;

  readerFullscreen: boolean;
  setReaderFullscreen(on: boolean): void;
  appVersion: string;
  /** Called by the catalogue when it first has entries: the views load ahead of use. */
  catalogueHasEntries(): void;
  /** The shared catalogue, the followed series and the plans. */
  catalog: CatalogView;

  /** The account: who is signed in, and the sign-in panel. */
  account: AccountService;
  accountState: AccountState;
  signInOpen: boolean;
  /** Opens the sign-in panel while nobody is signed in. */
  openSignIn(): void;
  closeSignIn(): void;
  /** The desktop was linked: the panel closes with a thank-you toast. */
  accountLinked(signup: boolean): void;

  /** The reading statuses and collections: one document for every view. */
  collections: CollectionsStore;
  /** Opens Discover searching for a text; `discoverSearch` is the latest such request. */
  openDiscoverSearch(text: string): void;
  /** Opens Discover with the drawer of one catalogue series. */
  openDiscoverSeries(id: string): void;
  discoverSearch: DiscoverSearch | null;

  askConfirm(request: ConfirmRequest): Promise<ConfirmAnswer>;
  closeConfirm(answer: ConfirmAnswer | null): void;

  /** Plug-in switches and this platform's support; the Suwayomi requests of other views. */
  pluginSwitches: PluginSwitches;
  pluginSupport: PluginSupport;
  setPluginSwitch(id: SwitchId, on: boolean): void;
  suwayomiRequest: SuwayomiRequest;
  promptSuwayomiInstall(): void;
  focusSuwayomiSources(): void;
  suwayomiRequestHandled(kind: keyof SuwayomiRequest): void;
  /** The rail sections with something new to see. */
  freshViews: ReadonlySet<string>;
  organizeGate: unknown;
  askOrganizeGate(request: unknown): Promise<OrganizeGateAnswer>;
  closeOrganizeGate(answer: OrganizeGateAnswer): void;
  bulkOrganizeGate: unknown;
  askBulkOrganizeGate(request: unknown): Promise<BulkOrganizeGateAnswer>;
  closeBulkOrganizeGate(answer: BulkOrganizeGateAnswer): void;
  /** The download requests every view makes, and the installed sources. */
  downloads: DownloadRequests;
  /** The flow engine: one run at a time, started by hand or on triggers. */
  flows: FlowEngine;

  // Other readers: the profile dialog (at most one open), the reader page and the rankings board.
  readerProfile: string | null;
  openReaderProfile(username: string): void;
  closeReaderProfile(): void;
  readerPage: ReaderPageTarget | null;
  openReaderPage(username: string): void;
  rankingsBoard: string;
  openRankings(board?: string): void;
  closeRankings(): void;
}

/** The reader the `user` view shows and the view it was opened from. */
export interface ReaderPageTarget {
  username: string;
  from: ViewId | null;
}

export interface SuwayomiRequest {
  install: boolean;
  focusSources: boolean;
}

export const FrameContext = createContext<FrameApi | null>(null);

export function useFrame(): FrameApi {
  const api = useContext(FrameContext);
  if (!api) throw new Error("useFrame outside the application frame");
  return api;
}
