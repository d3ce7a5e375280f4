// Values fixed when the page is built. The three texts are read from the
// backend's configuration at build time (see build-constants.ts).

declare const __CATALOGUE_HOST__: string;
declare const __RELEASE_ACCOUNT_LABEL__: string;
declare const __VELM_ID__: string;

export const catalogueHost: string = __CATALOGUE_HOST__;
export const releaseAccountLabel: string = __RELEASE_ACCOUNT_LABEL__;

/** The key of the program's own update in the busy and message maps. */
export const velmUpdateId: string = __VELM_ID__;

export const pollIntervalMs = 2000;

/** How long after an operation's first event the page stops waiting for it. */
export const waitGiveUpMs = 1_800_000;

/**
 * How soon a second press counts as the second half of a double click. The page
 * can't ask the system for its own setting; this is the usual desktop default.
 */
export const doubleClickMs = 500;

export const progressEventName = 'velm://progress';
