import { useTranslation } from 'react-i18next';

import { Icon } from '../ui/Icon';
import { canCancelReconnect, isConnectingNow, useVpnStore } from '../vpn/vpn-store';

export function PowerButton({ autoMode, onPress }: { autoMode: boolean; onPress: () => void }) {
  const { t } = useTranslation();
  const state = useVpnStore();
  const cancellable = canCancelReconnect(state);
  const connecting = isConnectingNow(state);
  const connected = state.vpnStatus === 'Connected';
  const label = cancellable
    ? `${t('home.connecting')}. ${t('home.tap_to_disconnect')}`
    : connecting
      ? t(autoMode ? 'home.auto_connecting' : 'home.connecting')
      : connected
        ? `${t('home.connected')}. ${t('home.tap_to_disconnect')}`
        : t('home.click_to_connect');
  const disabled = (state.isConnecting && !cancellable) || state.vpnStatus === 'Disconnecting';
  const look = connecting ? 'connecting' : connected ? 'connected' : 'idle';
  return (
    <button type="button" className={`power-button ${look}`} aria-label={label} disabled={disabled} onClick={onPress}>
      <span className="power-glow" />
      <Icon name="power" size={56} />
    </button>
  );
}
