// Pictures chosen for the appearance, music, YouTube and Discord presence.
import { inDesktop, listen } from "./bridge";
import { ignore, propagate } from "./call";
import { nonEmpty, chooseOne } from "./commandArgs";

// ---------------------------------------------------------------------------------------------
// Pictures chosen for the appearance (a background picture, colours from a file)

/** A chosen picture as a JPEG data URL kept within 2400 pixels; fails with the back end's reason. */
export const pictureFilePreview = (file: string) =>
  propagate<string | undefined>("picture_file_preview", { file }, undefined);

export const choosePictureFile = (title = "Choose a picture") =>
  chooseOne({
    title,
    filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp"] }],
  });
// Music, YouTube and Discord presence

export interface MusicTrackRecord {
  path: string;
  src: string;
  art: string;
  title: string;
  artist: string;
  album: string;
  album_artist: string;
  track: number;
  disc: number;
  duration: number;
  mtime: number;
}

export interface YouTubeResult {
  id: string;
  title: string;
  author: string;
  duration: number;
}

export interface YouTubeInfo {
  title: string;
  author: string;
  thumbnail: string;
}

export interface PresenceStatus {
  configured: boolean;
  connected: boolean;
}

export const musicSetRoots = (roots: string[]) =>
  propagate<null>("music_set_roots", { roots: nonEmpty(roots) }, null);
export const musicScan = (roots: string[]) =>
  propagate<MusicTrackRecord[]>("music_scan", { roots: nonEmpty(roots) }, []);
export const opdsSetMusicState = (music: unknown) => ignore("opds_set_music_state", { music });
/** Remote clients' player commands; outside the shell nothing ever arrives. */
export const onMusicCommand = (handler: (payload: { action?: unknown; value?: unknown }) => void) =>
  inDesktop() ? listen("music:command", handler) : Promise.resolve(() => {});

export const youtubeEmbedUrl = () => propagate<string>("youtube_embed_url", undefined, "");
export const youtubeSearch = (query: string) => propagate<YouTubeResult[]>("youtube_search", { query }, []);
export const youtubeOembed = (url: string) =>
  propagate<YouTubeInfo>("youtube_oembed", { url }, { title: "", author: "", thumbnail: "" });

export const discordPresenceSet = (activity: unknown) =>
  ignore("discord_presence_set", { activity: activity ?? null });
export const discordPresenceStatus = () =>
  propagate<PresenceStatus>("discord_presence_status", undefined, { configured: false, connected: false });
