import { useInfiniteQuery, useQueryClient } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { askConfirm } from '../account/confirm';
import { NO_FIELDS, sendForm } from '../account/form';
import { useRefetchOnFocus } from '../account/refetch-on-focus';
import { currentLanguage } from '../i18n/i18n';
import { renderText, tr } from '../shell/text';
import { ScreenHeader, useGoBack } from '../ui/ScreenHeader';
import { ageOf, isUnread, localizedText, notificationTitle } from './notification';
import { markAllRead, notificationsQuery, refreshNotifications } from './notifications-api';
import './notifications.css';

// The next page is asked for once the view is within this share of the end.
const LOAD_MORE_WITHIN = 0.3;

export function NotificationList() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const list = useInfiniteQuery(notificationsQuery);
  useRefetchOnFocus(() => void list.refetch());
  const scroller = useRef<HTMLElement>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);

  const items = list.data?.pages.flatMap((page) => page.items) ?? [];
  const language = currentLanguage();
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = list;

  const loadMoreIfNearEnd = useCallback(() => {
    const view = scroller.current;
    if (!view || !hasNextPage || isFetchingNextPage) return;
    const left = view.scrollHeight - view.scrollTop - view.clientHeight;
    if (left <= view.scrollHeight * LOAD_MORE_WITHIN) void fetchNextPage();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);
  // A page too short to scroll counts as near its end.
  useEffect(loadMoreIfNearEnd, [loadMoreIfNearEnd, list.data]);

  async function readAll() {
    const confirmed = await askConfirm({
      title: tr('notifications.mark_all_read_confirm_title'),
      message: tr('notifications.mark_all_read_confirm_message'),
    });
    if (!confirmed) return;
    if (await sendForm(markAllRead, NO_FIELDS)) await refreshNotifications(queryClient);
  }

  const back = useGoBack('/');

  return (
    <main className="screen notifications" ref={scroller} onScroll={loadMoreIfNearEnd}>
      <ScreenHeader title={t('tabs.notifications')} onBack={back}>
        {items.some(isUnread) && (
          <button type="button" className="button ghost" onClick={() => void readAll()}>
            {t('notifications.mark_all_read')}
          </button>
        )}
      </ScreenHeader>
      {list.isPending ? (
        <span className="spinner" role="status" aria-label={t('common.loading')} />
      ) : list.isError && items.length === 0 ? (
        <div className="load-failed">
          <p>{t('notifications.error_loading')}</p>
          <button type="button" className="button" onClick={() => void list.refetch()}>
            {t('common.retry')}
          </button>
        </div>
      ) : items.length === 0 ? (
        <div className="empty">
          <h2>{t('notifications.empty_title')}</h2>
          <p>{t('notifications.empty_message')}</p>
        </div>
      ) : (
        <ul className="notification-list">
          {items.map((item) => (
            <li key={String(item.id)}>
              <Link
                className={`notification-row${isUnread(item) ? ' unread' : ''}`}
                to="/notifications/notification-detail"
                search={{ id: String(item.id) }}
              >
                <span className="notification-top">
                  <span className="notification-title">{renderText(t, notificationTitle(item, language))}</span>
                  <span className="notification-age">{renderText(t, ageOf(item.created_at, now))}</span>
                </span>
                <span className="notification-body">{localizedText(item.body, language)}</span>
              </Link>
            </li>
          ))}
        </ul>
      )}
      {isFetchingNextPage && <span className="spinner" role="status" aria-label={t('common.loading')} />}
    </main>
  );
}
