export type VpnErrorSeverity = 'warning' | 'error' | 'fatal';
export type VpnErrorAction = 'allow_vpn' | 'connect_again' | 'choose_server';

export interface VpnErrorEntry {
  ref: number;
  severity: VpnErrorSeverity;
  messageKey: string;
  guidanceKey: string;
  action?: VpnErrorAction;
}

// Every VPN error code the service, the desktop program or a mobile build
// sends, with its reference number ("VPN-" and the number), severity, texts
// and the one action offered. References 10 and 14 are not used.
export const VPN_ERROR_REGISTRY = {
  VPN_PERMISSION_DENIED: { ref: 1, severity: 'warning', messageKey: 'vpn_errors.permission_denied', guidanceKey: 'vpn_errors.guidance.grant_permission', action: 'allow_vpn' },
  VPN_REVOKED: { ref: 2, severity: 'warning', messageKey: 'vpn_errors.vpn_revoked', guidanceKey: 'vpn_errors.guidance.stop_other_vpn', action: 'connect_again' },
  ACTIVITY_NULL: { ref: 3, severity: 'error', messageKey: 'vpn_errors.activity_null', guidanceKey: 'vpn_errors.guidance.keep_app_open', action: 'allow_vpn' },
  START_VPN_SERVICE_FAILED: { ref: 4, severity: 'error', messageKey: 'vpn_errors.start_service_failed', guidanceKey: 'vpn_errors.guidance.keep_app_open', action: 'connect_again' },
  START_VPN_FAILED: { ref: 5, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.restart_app', action: 'connect_again' },
  START_FAILED: { ref: 6, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  PACKET_TUNNEL_START_FAILED: { ref: 7, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  STOP_VPN_FAILED: { ref: 8, severity: 'warning', messageKey: 'vpn_errors.stop_failed', guidanceKey: 'vpn_errors.guidance.try_again' },
  CONFIG_MISSING: { ref: 9, severity: 'error', messageKey: 'vpn_errors.config_missing', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  TPROXY_CONFIG_WRITE_FAILED: { ref: 11, severity: 'fatal', messageKey: 'vpn_errors.config_write_failed', guidanceKey: 'vpn_errors.guidance.free_storage', action: 'connect_again' },
  APP_GROUP_UNAVAILABLE: { ref: 12, severity: 'fatal', messageKey: 'vpn_errors.app_damaged', guidanceKey: 'vpn_errors.guidance.reinstall' },
  ASSET_DIR_UNAVAILABLE: { ref: 13, severity: 'fatal', messageKey: 'vpn_errors.app_damaged', guidanceKey: 'vpn_errors.guidance.reinstall' },
  NATIVE_LIBRARY_NOT_LOADED: { ref: 15, severity: 'fatal', messageKey: 'vpn_errors.app_damaged', guidanceKey: 'vpn_errors.guidance.reinstall' },
  TPROXY_START_LINK_ERROR: { ref: 16, severity: 'fatal', messageKey: 'vpn_errors.app_damaged', guidanceKey: 'vpn_errors.guidance.reinstall' },
  CORE_EXECUTION_FAILED: { ref: 17, severity: 'fatal', messageKey: 'vpn_errors.core_execution_failed', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
  SOCKS_PROXY_NOT_READY: { ref: 18, severity: 'fatal', messageKey: 'vpn_errors.proxy_not_ready', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
  XRAY_EXITED: { ref: 19, severity: 'error', messageKey: 'vpn_errors.core_exited', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  PROXY_CONNECTIVITY_FAILED: { ref: 20, severity: 'error', messageKey: 'vpn_errors.proxy_no_internet', guidanceKey: 'vpn_errors.guidance.check_internet', action: 'choose_server' },
  TUNNEL_ESTABLISH_FAILED: { ref: 21, severity: 'fatal', messageKey: 'vpn_errors.tunnel_failed', guidanceKey: 'vpn_errors.guidance.stop_other_vpn', action: 'connect_again' },
  TUNNEL_SETTINGS_FAILED: { ref: 22, severity: 'error', messageKey: 'vpn_errors.tunnel_failed', guidanceKey: 'vpn_errors.guidance.stop_other_vpn', action: 'connect_again' },
  TUNNEL_FD_NULL: { ref: 23, severity: 'fatal', messageKey: 'vpn_errors.tunnel_fd_null', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  HEV_TUNNEL_EXITED: { ref: 24, severity: 'error', messageKey: 'vpn_errors.tunnel_fd_null', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  TPROXY_START_FAILED: { ref: 25, severity: 'fatal', messageKey: 'vpn_errors.tproxy_start_failed', guidanceKey: 'vpn_errors.guidance.restart_app', action: 'connect_again' },
  TUNNEL_ERROR_EMPTY: { ref: 26, severity: 'error', messageKey: 'vpn_errors.stopped_without_reason', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  NATIVE_ERROR: { ref: 27, severity: 'error', messageKey: 'vpn_errors.unknown', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  VPN_SERVICE_UNAVAILABLE: { ref: 28, severity: 'fatal', messageKey: 'vpn_errors.service_unavailable', guidanceKey: 'vpn_errors.guidance.reinstall_desktop' },
  CONFIG_INVALID: { ref: 29, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
  CONFIG_EXTRA_INBOUND: { ref: 30, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
  CONFIG_SOCKS_MISMATCH: { ref: 31, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
  CONFIG_SERVER_MISSING: { ref: 32, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
  SESSION_EXPIRED: { ref: 33, severity: 'warning', messageKey: 'home.session_expired', guidanceKey: 'home.session_expired_message' },
  ROUTE_FAILED: { ref: 34, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  XRAY_START_FAILED: { ref: 35, severity: 'fatal', messageKey: 'vpn_errors.app_damaged', guidanceKey: 'vpn_errors.guidance.reinstall_desktop' },
  TUNNEL_START_FAILED: { ref: 36, severity: 'fatal', messageKey: 'vpn_errors.app_damaged', guidanceKey: 'vpn_errors.guidance.reinstall_desktop' },
  TUNNEL_ADAPTER_MISSING: { ref: 37, severity: 'error', messageKey: 'vpn_errors.tproxy_start_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  DNS_FAILED: { ref: 38, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  LEAK_GUARD_FAILED: { ref: 39, severity: 'error', messageKey: 'vpn_errors.start_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  ROUTE_CLEANUP_FAILED: { ref: 40, severity: 'warning', messageKey: 'vpn_errors.route_cleanup_failed', guidanceKey: 'vpn_errors.guidance.restart_computer' },
  TUNNEL_DROPPED: { ref: 41, severity: 'warning', messageKey: 'vpn_errors.tunnel_dropped', guidanceKey: 'vpn_errors.guidance.wait_reconnecting' },
  RECONNECT_FAILED: { ref: 42, severity: 'error', messageKey: 'vpn_errors.reconnect_failed', guidanceKey: 'vpn_errors.guidance.try_again', action: 'connect_again' },
  VPN_UNAVAILABLE: { ref: 43, severity: 'fatal', messageKey: 'vpn_errors.vpn_unavailable', guidanceKey: 'vpn_errors.guidance.reinstall_desktop' },
  TUNNEL_NO_INTERNET: { ref: 44, severity: 'error', messageKey: 'vpn_errors.tunnel_no_internet', guidanceKey: 'vpn_errors.guidance.try_different_server', action: 'choose_server' },
} as const satisfies Record<string, VpnErrorEntry>;

export type VpnErrorCode = keyof typeof VPN_ERROR_REGISTRY;

export const FALLBACK_VPN_ERROR: VpnErrorCode = 'NATIVE_ERROR';

export function isKnownVpnError(code: string | null | undefined): code is VpnErrorCode {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(VPN_ERROR_REGISTRY, code);
}

// An empty or unknown code gives the fallback entry.
export function lookupVpnError(code: string | null | undefined): VpnErrorEntry {
  return VPN_ERROR_REGISTRY[isKnownVpnError(code) ? code : FALLBACK_VPN_ERROR];
}
