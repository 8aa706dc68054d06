import { useQuery } from '@tanstack/react-query';
import { useBlocker } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { askConfirm } from '../account/confirm';
import { sameBypassSettings, useBypassPresetsStore, useBypassSettingsStore } from '../bypass/bypass-store';
import type { BypassPreset } from '../bypass/preset';
import { bypassPresetsQuery } from '../shell/account-queries';
import { tr } from '../shell/text';
import { Icon, type IconName } from '../ui/Icon';
import { ICON_NAMES } from '../ui/icon-names.mjs';
import { ScreenHeader, useGoBack } from '../ui/ScreenHeader';
import { addDomain, bypassChips, removeDomain, togglePreset } from './bypass-draft';
import { saveBypass } from './bypass-save';
import '../ui/switch.css';
import './settings.css';

const DRAWN_ICONS: ReadonlySet<string> = new Set(ICON_NAMES);

// The preset's icon in its colour when the icon font has it, else the
// first letter of its label.
function PresetMark({ preset }: { preset: BypassPreset }) {
  if (preset.icon && DRAWN_ICONS.has(preset.icon)) {
    return (
      <span className="preset-mark" style={{ color: preset.color }}>
        <Icon name={preset.icon as IconName} size={14} />
      </span>
    );
  }
  return (
    <span className="preset-mark letter" style={{ color: preset.color }} aria-hidden>
      {preset.label.charAt(0).toUpperCase()}
    </span>
  );
}

export function BypassScreen() {
  const { t } = useTranslation();
  const stored = useBypassSettingsStore((s) => s.settings);
  const presets = useBypassPresetsStore((s) => s.presets);
  const bySlug = useBypassPresetsStore((s) => s.bySlug);
  const remote = useQuery({ ...bypassPresetsQuery, refetchOnMount: 'always' });
  useEffect(() => {
    if (remote.data) useBypassPresetsStore.getState().setRemote(remote.data);
  }, [remote.data]);

  const [draft, setDraft] = useState(stored);
  const [input, setInput] = useState('');
  const [inputError, setInputError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const dirty = !sameBypassSettings(draft, stored);
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  // Leaving with unsaved changes goes through the discard dialog, by the
  // back button and by the tabs alike; nothing leaves while a save runs.
  useBlocker({
    shouldBlockFn: async () => {
      if (savingRef.current) return true;
      if (!dirtyRef.current) return false;
      const discard = await askConfirm({
        title: tr('bypass_domains.discard_title'),
        message: tr('bypass_domains.discard_message'),
        confirmLabel: tr('common.discard'),
        destructive: true,
      });
      return !discard;
    },
    enableBeforeUnload: false,
  });

  const goBack = useGoBack('/settings');
  function back() {
    if (!savingRef.current) goBack();
  }

  function add() {
    const result = addDomain(draft, input);
    if ('errorKey' in result) {
      setInputError(result.errorKey);
      return;
    }
    setDraft(result.draft);
    setInput('');
    setInputError(null);
  }

  async function save() {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      await saveBypass(draft);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }

  const chips = bypassChips(draft, bySlug);
  return (
    <main className="screen settings bypass">
      <ScreenHeader title={t('bypass_domains.screen_title')} onBack={back}>
        {(dirty || saving) && (
          <button type="button" className="button" disabled={saving} aria-busy={saving || undefined} onClick={() => void save()}>
            {saving && <span className="spinner" aria-hidden />}
            {t('common.save')}
          </button>
        )}
      </ScreenHeader>

      <label className="settings-card switch-row">
        <span className="settings-row-text">
          <span>{t('bypass_domains.enable_label')}</span>
          <small>{t('bypass_domains.enable_description')}</small>
        </span>
        <input type="checkbox" role="switch" checked={draft.enabled} onChange={(e) => setDraft({ ...draft, enabled: e.target.checked })} />
      </label>

      <section className="settings-section">
        <h2>{t('bypass_domains.bypassed_header')}</h2>
        {chips.length === 0 ? (
          <p className="muted">{t('bypass_domains.empty_state')}</p>
        ) : (
          <ul className="chips">
            {chips.map((chip) => (
              <li key={chip.key}>
                <button
                  type="button"
                  className="chip"
                  aria-label={t('bypass_domains.remove_domain', { domain: chip.label })}
                  onClick={() =>
                    setDraft(chip.kind === 'preset' ? togglePreset(draft, chip.preset!.slug) : removeDomain(draft, chip.label))
                  }
                >
                  {chip.preset && <PresetMark preset={chip.preset} />}
                  {chip.label}
                  <Icon name="x" size={12} />
                </button>
              </li>
            ))}
          </ul>
        )}
        <form
          className="domain-input"
          onSubmit={(event) => {
            event.preventDefault();
            add();
          }}
        >
          <input
            className="text-input"
            aria-label={t('bypass_domains.add')}
            placeholder={t('bypass_domains.input_placeholder')}
            value={input}
            aria-invalid={inputError ? true : undefined}
            onChange={(event) => {
              setInput(event.target.value);
              setInputError(null);
            }}
          />
          <button type="submit" className="icon-button" aria-label={t('bypass_domains.add')}>
            <Icon name="plus" />
          </button>
        </form>
        {inputError && (
          <p className="field-error" role="alert">
            {t(inputError)}
          </p>
        )}
      </section>

      <section className="settings-section">
        <button type="button" className="presets-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span>{t('bypass_domains.presets_header')}</span>
          {draft.presets.length > 0 && <span className="muted">{t('bypass_domains.selected_count', { count: draft.presets.length })}</span>}
          <Icon name={open ? 'chevron-down' : 'chevron-right'} size={16} />
        </button>
        {open && (
          <ul className="chips">
            {presets.map((preset) => (
              <li key={preset.slug}>
                <button
                  type="button"
                  className={`chip${draft.presets.includes(preset.slug) ? ' chosen' : ''}`}
                  aria-pressed={draft.presets.includes(preset.slug)}
                  onClick={() => setDraft(togglePreset(draft, preset.slug))}
                >
                  <PresetMark preset={preset} />
                  {preset.label}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </main>
  );
}
