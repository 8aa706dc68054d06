import type { ShownText } from '../shell/text';
import { tr } from '../shell/text';

export type LocalizedText = Record<string, string>;

export interface NotificationAction {
  destination?: string;
  label?: LocalizedText;
}

export interface AppNotification {
  id: number | string;
  type?: string;
  title?: LocalizedText;
  body?: LocalizedText;
  created_at?: string;
  read_at?: string | null;
  data?: { route?: NotificationAction; external_link?: NotificationAction } | null;
}

function textsOf(value: unknown): LocalizedText {
  if (typeof value !== 'object' || value === null) return {};
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === 'string'));
}

// The text for the language, else the English one, else the first, else
// empty.
export function localizedText(value: unknown, language: string): string {
  const texts = textsOf(value);
  return texts[language] ?? texts.en ?? Object.values(texts)[0] ?? '';
}

// A title falls back to the notification's type, then to "Notification".
export function notificationTitle(notification: AppNotification, language: string): ShownText {
  const title = localizedText(notification.title, language);
  if (title !== '') return title;
  if (typeof notification.type === 'string' && notification.type !== '') return notification.type;
  return tr('notifications.default_title');
}

export const isUnread = (notification: AppNotification) => notification.read_at === null || notification.read_at === undefined;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function shortEnglishDate(ms: number): string {
  return new Date(ms).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export function fullEnglishDate(iso: string | undefined): string {
  const ms = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toLocaleString('en-US', { month: 'long', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
}

// How long ago a notification came: whole minutes, hours and days up to a
// week, then its date. A time in the future counts as just now.
export function ageOf(iso: string | undefined, nowMs: number): ShownText {
  const at = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(at)) return '';
  const age = nowMs - at;
  if (age < MINUTE) return tr('notifications.age_just_now');
  if (age < HOUR) return tr('notifications.age_minutes', { value: Math.floor(age / MINUTE) });
  if (age < DAY) return tr('notifications.age_hours', { value: Math.floor(age / HOUR) });
  if (age < 7 * DAY) return tr('notifications.age_days', { value: Math.floor(age / DAY) });
  return shortEnglishDate(at);
}

export interface ShownAction {
  kind: 'route' | 'external_link';
  destination: string;
  label: ShownText;
}

function isHttpsUrl(text: string): boolean {
  try {
    return new URL(text).protocol === 'https:';
  } catch {
    return false;
  }
}

// The actions a notification offers: a route only when it is a path of the
// page's route table, a link only when it is an https URL; anything else
// from the API is not offered.
export function notificationActions(notification: AppNotification, language: string, isRoute: (path: string) => boolean): ShownAction[] {
  const out: ShownAction[] = [];
  const route = notification.data?.route;
  if (typeof route?.destination === 'string' && isRoute(route.destination)) {
    const label = localizedText(route.label, language);
    out.push({ kind: 'route', destination: route.destination, label: label || tr('notifications.action_view') });
  }
  const link = notification.data?.external_link;
  if (typeof link?.destination === 'string' && isHttpsUrl(link.destination)) {
    const label = localizedText(link.label, language);
    out.push({ kind: 'external_link', destination: link.destination, label: label || tr('notifications.action_open_link') });
  }
  return out;
}

// Whether `path` names a screen of the route table (given as its full
// paths); a trailing slash and a query make no difference.
export function isRoutePath(path: string, routePaths: Iterable<string>): boolean {
  if (!path.startsWith('/') || path.startsWith('//')) return false;
  const bare = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  const wanted = bare(path.split(/[?#]/)[0]);
  for (const known of routePaths) if (bare(known) === wanted) return true;
  return false;
}
