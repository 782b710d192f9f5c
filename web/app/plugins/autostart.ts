// Starting the program when the user logs in.
import { invoke } from "../bridge/bridge";

export const isEnabled = () => invoke<boolean>("plugin:autostart|is_enabled");
export const enable = () => invoke<void>("plugin:autostart|enable");
export const disable = () => invoke<void>("plugin:autostart|disable");
