import { cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { en } from '../../../src/i18n/resources/en';
import { USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { screenPage } from './screen-page';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A list item counts as one only inside a list that keeps its list role;
// a role on the ul (radiogroup, say) leaves its items orphaned for screen
// readers.
function orphanedListItems(): string[] {
  return [...document.querySelectorAll('li')]
    .filter((li) => {
      const parent = li.parentElement;
      const isList = parent?.tagName === 'UL' || parent?.tagName === 'OL';
      const role = parent?.getAttribute('role');
      return !isList || (role !== null && role !== 'list');
    })
    .map((li) => li.outerHTML.slice(0, 80));
}

// Widgets of the roles that need an accessible name and have none, by
// whatever means it would be given.
function unnamed(...roles: ('progressbar' | 'radiogroup')[]): string[] {
  return roles.flatMap((role) => {
    const named = screen.queryAllByRole(role, { name: /\S/ });
    return screen
      .queryAllByRole(role)
      .filter((element) => !named.includes(element))
      .map((element) => element.outerHTML.slice(0, 80));
  });
}

describe('screen markup', () => {
  it.each([
    ['/onboarding', undefined, []],
    ['/settings', USERS.premium, []],
    ['/sessions', USERS.premium, [en.sessions.device_limit]],
  ])('%s: list items sit in lists, progress bars and radio groups are named', async (path, user, names) => {
    const page = await screenPage(path, user);
    await page.flush();
    expect(orphanedListItems()).toEqual([]);
    expect(unnamed('progressbar', 'radiogroup')).toEqual([]);
    for (const name of names) expect(screen.getByRole('progressbar', { name })).toBeTruthy();
  });
});
