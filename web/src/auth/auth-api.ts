import { client } from '../api/client';
import type { Envelope } from '../api/envelope';

export interface OtpSent {
  otp_expire_in?: number;
  ref_code?: string;
}

export type OtpFlow = 'sign-up' | 'reset-password';

export const authApi = {
  login: (email: string, password: string) => client.post<Envelope<{ token?: string }>>('/auth/login', { email, password }),
  requestOtp: (email: string) => client.post<Envelope<OtpSent>>('/auth/request-otp', { email }),
  forgetPassword: (email: string) => client.post<Envelope<OtpSent>>('/auth/forget-password', { email }),
  verifyOtp: (email: string, otp: string) => client.post<Envelope<{ otp_reference_code?: string }>>('/auth/verify-otp', { email, otp }),
  register: (otp_reference_code: string, password: string, confirm_password: string) =>
    client.post<Envelope<{ token?: string }>>('/auth/register', { otp_reference_code, password, confirm_password }),
  resetPassword: (otp_reference_code: string, password: string, confirm_password: string) =>
    client.post<Envelope<null>>('/auth/reset-password', { otp_reference_code, password, confirm_password }),
};

// The request that sends a code for a flow, first and on a resend.
export function sendCodeFor(flow: OtpFlow, email: string) {
  return flow === 'reset-password' ? authApi.forgetPassword(email) : authApi.requestOtp(email);
}
