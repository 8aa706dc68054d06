// Settings fixed when the front end is built (see build/settings.mjs).

export interface BuildSettings {
  APP_ENV: string;
  NAME: string;
  APP_ID: string;
  VERSION: string;
  DOMAIN_ENDPOINTS: string;
  DOH_RECORD: string;
  DOMAIN_DATA_ENCRYPTION_KEY: string;
  DOMAIN_DATA_IV: string;
  MOCK_VPN: string;
  DNS_SERVERS: string;
  HKDF_SALT_LABEL: string;
  HKDF_INFO_LABEL: string;
  SPEED_TEST_HOST: string;
  LINK_TELEGRAM_SUPPORT: string;
  LINK_MESSENGER: string;
  LINK_FACEBOOK: string;
  LINK_TELEGRAM_GROUP: string;
  LINK_TELEGRAM_CHANNEL: string;
  LINK_PLAN_PURCHASE: string;
  LINK_PRIVACY_POLICY: string;
  LINK_TERMS: string;
}

declare const __ZOLVE_SETTINGS__: BuildSettings;
declare const __ZOLVE_DIAGNOSTICS__: boolean;

export const buildSettings: Readonly<BuildSettings> = Object.freeze({ ...__ZOLVE_SETTINGS__ });

// Whether the page's diagnostic log writes anything: never in a release build.
export const diagnosticsEnabled: boolean = __ZOLVE_DIAGNOSTICS__;

export const isMockVpn = buildSettings.MOCK_VPN === 'true';

function list(text: string): string[] {
  return text
    .split(',')
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '');
}

// The resolver list given to the desktop resolver and to every TXT lookup.
export const DNS_SERVERS: readonly string[] = Object.freeze(list(buildSettings.DNS_SERVERS));

// Raw storage URLs of the domain list; callers normalise them.
export const DOMAIN_ENDPOINTS: readonly string[] = Object.freeze(list(buildSettings.DOMAIN_ENDPOINTS));
