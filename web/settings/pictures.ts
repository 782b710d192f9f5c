// A picture the user chooses from their files, for the background or for colours: the shell's
// chooser gives a path, the back end hands the picture back within a sane size.
import { choosePictureFile, pictureFilePreview } from "../app/bridge/mediaCommands";

function dataUrlBlob(url: string): Blob | null {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(url);
  if (!m) return null;
  const bin = atob(m[2]!);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: m[1] });
}

/** The chosen picture; null when nothing was chosen, "unreadable" when it is no picture. */
export async function choosePicture(): Promise<Blob | null | "unreadable"> {
  const path = await choosePictureFile();
  if (!path) return null;
  try {
    const url = await pictureFilePreview(path);
    return (url && dataUrlBlob(url)) || "unreadable";
  } catch {
    return "unreadable";
  }
}
