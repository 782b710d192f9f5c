// Addresses and files handed to the desktop: web, mail and telephone addresses only.
import { invoke } from "../bridge/bridge";

export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
export const revealItemInDir = (path: string) =>
  invoke<void>("plugin:opener|reveal_item_in_dir", { paths: [path] });
