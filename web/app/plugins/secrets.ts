// The desktop's protected credential store, for sign-in secrets. Names are the storage keys that
// would otherwise hold them ("kavrel.…").
import { invoke } from "../bridge/bridge";

export const getSecret = (name: string) => invoke<string | null>("plugin:secrets|get", { name });
export const setSecret = (name: string, value: string) => invoke<void>("plugin:secrets|set", { name, value });
export const deleteSecret = (name: string) => invoke<void>("plugin:secrets|delete", { name });
