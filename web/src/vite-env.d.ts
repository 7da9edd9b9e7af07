/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The release feed the update check reads (a build setting; see web/.env). */
  readonly VITE_RELEASE_FEED_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
