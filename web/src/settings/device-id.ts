// A hardware id as the settings show it: whole up to 16 characters, else
// its first 8, "…" and its last 6.
export function shortDeviceId(id: string): string {
  return id.length > 16 ? `${id.slice(0, 8)}…${id.slice(-6)}` : id;
}

// The model name of an identity's "maker / model" text.
export function modelName(model: string | undefined): string {
  if (!model) return '-';
  const parts = model.split(' / ');
  return parts[parts.length - 1] || '-';
}
