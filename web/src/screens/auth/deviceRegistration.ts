// Device registration for schools that admit only registered devices: whether this device needs a code, and the
// check of a code. Neither throws; failures come back as values.
import { serviceMessageOf, statusOf } from '../../services/auth/errors';
import { getDeviceId } from '../../services/storage';
import { pageAuthHttp, type AuthHttp } from './schoolInfoHttp';

export const REGISTRATION_NETWORK_ERROR = '네트워크 오류가 발생했습니다';

export interface VerifyCodeResult {
  success: boolean;
  message: string;
  isRateLimit?: boolean;
}

const present = (value: string | null | undefined) => typeof value === 'string' && value !== '';

function answerMessage(error: unknown): string {
  const body = (error as { response?: { data?: { message?: unknown } } })?.response?.data;
  return serviceMessageOf(error) ?? (typeof body?.message === 'string' ? body.message : '');
}

export function createDeviceRegistrationService(http: AuthHttp = pageAuthHttp, deviceId: () => string = getDeviceId) {
  return {
    async needsRegistration(
      officeCode?: string | null,
      schoolCode?: string | null,
      schoolId?: string | null,
    ): Promise<boolean> {
      if (!(present(officeCode) && present(schoolCode)) && !present(schoolId)) return false;
      try {
        const answer = await http.get<{ data?: { needsRegistration?: boolean } }>('license', '/student/device/check', {
          neisOfficeCode: officeCode,
          neisSchoolCode: schoolCode,
          schoolId,
          deviceId: deviceId(),
        });
        return answer?.data?.needsRegistration === true;
      } catch {
        return false;
      }
    },

    async verifyCode(
      officeCode: string | null | undefined,
      schoolCode: string | null | undefined,
      code: string,
      schoolId?: string | null,
    ): Promise<VerifyCodeResult> {
      const device = deviceId();
      try {
        const answer = await http.post<{ success?: boolean; message?: string }>(
          'license',
          '/student/device/verify-code',
          {
            neis_office_code: officeCode,
            neis_school_code: schoolCode,
            school_id: schoolId,
            registration_code: code,
            device_id: device,
          },
          { 'X-Device-Id': device },
        );
        return { success: answer?.success !== false, message: answer?.message ?? '' };
      } catch (error) {
        const status = statusOf(error);
        if (status === 429) return { success: false, isRateLimit: true, message: answerMessage(error) };
        if (status === 403) return { success: false, message: answerMessage(error) };
        return { success: false, message: REGISTRATION_NETWORK_ERROR };
      }
    },
  };
}

export type DeviceRegistrationServiceApi = ReturnType<typeof createDeviceRegistrationService>;

export const DeviceRegistrationService: DeviceRegistrationServiceApi = createDeviceRegistrationService();
