import type { BypassPreset } from './preset';

type Row = [slug: string, label: string, icon: string | null, color: string, category: string, domains: string[]];

// The services offered before the account API has sent its own list, each
// with its public domains (a domain covers its subdomains).
const ROWS: Row[] = [
  ['facebook', 'Facebook', 'facebook', '#1877F2', 'social', ['facebook.com', 'fbcdn.net', 'fb.com', 'fbsbx.com']],
  ['messenger', 'Messenger', 'facebook-messenger', '#0084FF', 'messaging', ['messenger.com', 'm.me', 'fbcdn.net']],
  ['instagram', 'Instagram', 'instagram', '#E4405F', 'social', ['instagram.com', 'cdninstagram.com', 'ig.me']],
  ['threads', 'Threads', 'threads', '#F8FAFC', 'social', ['threads.net', 'threads.com']],
  ['x', 'X (Twitter)', 'x-twitter', '#F8FAFC', 'social', ['x.com', 'twitter.com', 'twimg.com', 't.co']],
  ['snapchat', 'Snapchat', 'snapchat', '#FFFC00', 'social', ['snapchat.com', 'sc-cdn.net', 'snap.com']],
  ['tiktok', 'TikTok', 'tiktok', '#F8FAFC', 'social', ['tiktok.com', 'tiktokcdn.com', 'tiktokv.com', 'byteoversea.com', 'ibytedtos.com']],
  ['reddit', 'Reddit', 'reddit', '#FF4500', 'social', ['reddit.com', 'redd.it', 'redditmedia.com', 'redditstatic.com']],
  ['pinterest', 'Pinterest', 'pinterest', '#BD081C', 'social', ['pinterest.com', 'pinimg.com']],
  ['linkedin', 'LinkedIn', 'linkedin', '#0A66C2', 'social', ['linkedin.com', 'licdn.com']],
  ['whatsapp', 'WhatsApp', 'whatsapp', '#25D366', 'messaging', ['whatsapp.com', 'whatsapp.net', 'wa.me']],
  ['telegram', 'Telegram', 'telegram', '#26A5E4', 'messaging', ['telegram.org', 't.me', 'telegram.me', 'telesco.pe']],
  ['wechat', 'WeChat', 'weixin', '#07C160', 'messaging', ['wechat.com', 'weixin.qq.com', 'wx.qq.com', 'qpic.cn', 'qlogo.cn']],
  ['viber', 'Viber', 'viber', '#7360F2', 'messaging', ['viber.com']],
  ['line', 'Line', 'line', '#06C755', 'messaging', ['line.me', 'line-apps.com', 'line-scdn.net']],
  ['signal', 'Signal', 'signal-messenger', '#3A76F0', 'messaging', ['signal.org', 'whispersystems.org', 'signal.art']],
  ['discord', 'Discord', 'discord', '#5865F2', 'messaging', ['discord.com', 'discord.gg', 'discordapp.com', 'discordapp.net']],
  ['zoom', 'Zoom', null, '#2D8CFF', 'work', ['zoom.us', 'zoom.com']],
  ['youtube', 'YouTube', 'youtube', '#FF0000', 'media', ['youtube.com', 'youtu.be', 'ytimg.com', 'googlevideo.com', 'youtube-nocookie.com', 'yt3.ggpht.com']],
  ['netflix', 'Netflix', null, '#E50914', 'media', ['netflix.com', 'nflxvideo.net', 'nflximg.net', 'nflxext.com', 'nflxso.net']],
  ['disney-plus', 'Disney+', null, '#0063E5', 'media', ['disneyplus.com', 'disney-plus.net', 'bamgrid.com', 'dssott.com']],
  ['amazon', 'Amazon & Prime', 'amazon', '#FF9900', 'shopping', ['amazon.com', 'primevideo.com', 'media-amazon.com', 'amazonvideo.com', 'ssl-images-amazon.com']],
  ['twitch', 'Twitch', 'twitch', '#9146FF', 'media', ['twitch.tv', 'ttvnw.net', 'jtvnw.net']],
  ['spotify', 'Spotify', 'spotify', '#1DB954', 'media', ['spotify.com', 'scdn.co', 'spotifycdn.com', 'spoti.fi']],
  ['soundcloud', 'SoundCloud', 'soundcloud', '#FF5500', 'media', ['soundcloud.com', 'sndcdn.com']],
  ['google', 'Google', 'google', '#4285F4', 'tools', ['google.com', 'googleapis.com', 'gstatic.com', 'googleusercontent.com', 'gmail.com']],
  ['microsoft', 'Microsoft', 'microsoft', '#00A4EF', 'tools', ['microsoft.com', 'live.com', 'office.com', 'outlook.com', 'microsoftonline.com', 'bing.com']],
  ['apple', 'Apple', 'apple', '#F8FAFC', 'tools', ['apple.com', 'icloud.com', 'mzstatic.com', 'apple-cloudkit.com']],
  ['github', 'GitHub', 'github', '#F8FAFC', 'tools', ['github.com', 'githubusercontent.com', 'github.io', 'githubassets.com']],
  ['steam', 'Steam', 'steam', '#66C0F4', 'gaming', ['steampowered.com', 'steamcommunity.com', 'steamstatic.com', 'steamcontent.com', 'steamserver.net']],
  ['wikipedia', 'Wikipedia', 'wikipedia-w', '#F8FAFC', 'reference', ['wikipedia.org', 'wikimedia.org']],
];

export const BUILT_IN_PRESETS: readonly BypassPreset[] = Object.freeze(
  ROWS.map(([slug, label, icon, color, category, domains]) => ({
    slug,
    label,
    color,
    category,
    domains,
    ...(icon ? { icon } : {}),
  })),
);
