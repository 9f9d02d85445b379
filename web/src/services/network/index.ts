// The classroom network: the bitrate budget, the share feedback and the teacher's network debug reporter.
export { teacherNetworkDebugReporter } from './teacherNetworkDebugReporter';
