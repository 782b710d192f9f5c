// How a profile call is made: the request a caller may hand in, and a call's JSON body.

export type ProfileRequest = (path: string, init?: RequestInit) => Promise<unknown>;
export const json = (method: string, body?: unknown): RequestInit => ({
  method,
  ...(body === undefined ? {} : { body: JSON.stringify(body) }),
});
