// The front end's build-time settings. Each one is read from an environment
// variable (ZOLVE_WEB_<NAME>) or from the .env file of the build mode; the
// committed .env.development and .env.test hold harmless test values only.
// A release build takes the deployment values from the environment.

import { isIP } from 'node:net';

export const ENV_PREFIX = 'ZOLVE_WEB_';

const HEX = /^[0-9a-fA-F]*$/;
const ASCII = /^[\x20-\x7e]*$/;

function hexOfLength(length) {
  return (value) =>
    value.length === length && HEX.test(value) ? null : `must be ${length} hexadecimal characters`;
}

function asciiOfLength(length) {
  return (value) =>
    value.length === length && ASCII.test(value) ? null : `must be ${length} printable ASCII characters`;
}

function nonEmpty(value) {
  return value.trim() === '' ? 'must not be empty' : null;
}

function httpsUrl(value) {
  try {
    return new URL(value).protocol === 'https:' ? null : 'must be an https URL';
  } catch {
    return 'must be an https URL';
  }
}

function hostName(value) {
  return /^[A-Za-z0-9.-]+$/.test(value) && value.includes('.') ? null : 'must be a host name';
}

// The desktop resolver reaches each DNS-over-HTTPS server at an address
// given with it ("url#address") or written as the URL's host; a list cut
// short (an unquoted "#" in a .env file starts a comment) leaves the first
// URL without its address, which the desktop refuses.
function bareHost(host) {
  return host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host;
}

function dnsServerProblem(entry) {
  const at = entry.indexOf('#');
  const urlText = at < 0 ? entry : entry.slice(0, at);
  const pin = at < 0 ? null : entry.slice(at + 1);
  if (pin === null && isIP(entry)) return null;
  let url;
  try {
    url = new URL(urlText);
  } catch {
    return `entry '${entry}' is neither an IP address nor an https URL`;
  }
  if (url.protocol !== 'https:') return `entry '${entry}' is neither an IP address nor an https URL`;
  if (pin !== null) return isIP(pin) ? null : `entry '${entry}' has an invalid pinned ip '${pin}'`;
  if (isIP(bareHost(url.hostname))) return null;
  return `entry '${entry}' needs a pinned ip ("url#address"; quote the value in a .env file, where an unquoted # starts a comment)`;
}

function dnsServerList(value) {
  const entries = value.split(',').map((entry) => entry.trim()).filter((entry) => entry !== '');
  if (entries.length === 0) return 'must not be empty';
  const problems = entries.map(dnsServerProblem).filter((problem) => problem !== null);
  return problems.length ? problems.join('; ') : null;
}

// name -> { check, deployment }: deployment settings differ per deployment and
// must come from the environment in a strict release build.
export const SETTINGS = {
  APP_ENV: { check: nonEmpty },
  NAME: { check: nonEmpty },
  APP_ID: { check: nonEmpty },
  VERSION: { check: nonEmpty, optional: true },
  DOMAIN_ENDPOINTS: { check: () => null, deployment: true },
  DOH_RECORD: { check: () => null, deployment: true },
  DOMAIN_DATA_ENCRYPTION_KEY: { check: hexOfLength(64), deployment: true },
  DOMAIN_DATA_IV: { check: hexOfLength(24), deployment: true },
  MOCK_VPN: { check: () => null, optional: true },
  DNS_SERVERS: { check: dnsServerList, deployment: true },
  HKDF_SALT_LABEL: { check: asciiOfLength(15), deployment: true },
  HKDF_INFO_LABEL: { check: asciiOfLength(14), deployment: true },
  SPEED_TEST_HOST: { check: hostName, deployment: true },
  LINK_TELEGRAM_SUPPORT: { check: httpsUrl, deployment: true },
  LINK_MESSENGER: { check: httpsUrl, deployment: true },
  LINK_FACEBOOK: { check: httpsUrl, deployment: true },
  LINK_TELEGRAM_GROUP: { check: httpsUrl, deployment: true },
  LINK_TELEGRAM_CHANNEL: { check: httpsUrl, deployment: true },
  LINK_PLAN_PURCHASE: { check: httpsUrl, deployment: true },
  LINK_PRIVACY_POLICY: { check: httpsUrl, deployment: true },
  LINK_TERMS: { check: httpsUrl, deployment: true },
};

export class SettingsError extends Error {}

// Resolves the settings of one build.
//   env:          the mode's .env values merged with the process environment
//   fallback:     values used for settings that env lacks (the test values)
//   release:      a build that ships; it refuses the simulated VPN
//   strict:       missing deployment settings are an error instead of
//                 falling back (set for a build that is deployed)
//   packageVersion: default of VERSION
// Returns { settings, usedFallback } or throws SettingsError listing every
// problem at once.
export function resolveSettings({ env, fallback = {}, release, strict = false, packageVersion }) {
  const settings = {};
  const problems = [];
  const usedFallback = [];
  for (const [name, spec] of Object.entries(SETTINGS)) {
    const key = ENV_PREFIX + name;
    let value = env[key];
    if (value === undefined && fallback[key] !== undefined && !(strict && spec.deployment)) {
      value = fallback[key];
      if (spec.deployment) usedFallback.push(key);
    }
    if (value === undefined && name === 'VERSION') value = packageVersion;
    if (value === undefined) {
      if (!spec.optional) problems.push(`${key} is not set`);
      settings[name] = '';
      continue;
    }
    const problem = spec.check(value);
    if (problem) problems.push(`${key} ${problem}`);
    settings[name] = value;
  }
  if (release && settings.MOCK_VPN === 'true') {
    problems.push(`${ENV_PREFIX}MOCK_VPN is "true": the simulated VPN is for development only and a release build refuses it`);
  }
  if (problems.length) {
    throw new SettingsError(`front-end build settings:\n  ${problems.join('\n  ')}`);
  }
  return { settings, usedFallback };
}
