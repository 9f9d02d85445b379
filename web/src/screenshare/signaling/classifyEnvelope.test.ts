import { describe, expect, it } from 'vitest';
import { classifyEnvelope } from './classifyEnvelope';

const offer = { type: 'offer', fromId: 'teacher-1', toId: 's1', sdp: 'v=0' };

describe('classifying a 70/72/74 envelope', () => {
  it.each([
    ['a relayed record', { msgType: 70, status: 'success', data: offer }, 'signaling', undefined],
    [
      'a handshake',
      { msgType: 70, status: 'signal', data: { type: 'handshake', subtype: 'teacher_receive_context' } },
      'handshake',
      undefined,
    ],
    [
      'a record under payload.body',
      { msgType: 72, status: 'signal', payload: { body: offer } },
      'signaling',
      undefined,
    ],
    [
      'a teacher-share record',
      { msgType: 72, status: 'success', message: { type: 'teacher-share-stop', teacherShareSessionId: 'x' } },
      'signaling',
      undefined,
    ],
    ['an ack without data', { msgType: 70, status: 'success' }, 'delivery-ack', undefined],
    ['an ack with empty data', { msgType: 70, status: 'accepted', data: {} }, 'delivery-ack', undefined],
    [
      'an ack with a boolean relayed',
      { msgType: 70, status: 'success', data: { relayed: false, extra: 1 } },
      'delivery-ack',
      undefined,
    ],
    [
      'an ack of known keys',
      { msgType: 70, status: 'success', data: { delivered: 2, queued: 0, requestId: 'r' } },
      'delivery-ack',
      undefined,
    ],
    [
      'a delivery error',
      { msgType: 70, status: 'error', data: { success: false }, message: 'x' },
      'delivery-error',
      undefined,
    ],
    [
      'a signal without payload',
      { msgType: 70, status: 'signal', data: { foo: 1 } },
      'malformed',
      'signal-status-without-signaling-payload',
    ],
    [
      'markers without a type',
      { msgType: 70, status: 'success', data: { fromId: 'a', sdp: 'v=0' } },
      'malformed',
      'signaling-markers-without-type',
    ],
    [
      'an unknown success body',
      { msgType: 70, status: 'success', data: { colour: 'red' } },
      'malformed',
      'unexpected-success-envelope',
    ],
    [
      'an error with a body',
      { msgType: 70, status: 'error', data: { colour: 'red' } },
      'malformed',
      'unexpected-msg70-envelope',
    ],
    ['an unknown status', { msgType: 70, status: 'queued' }, 'malformed', 'unexpected-msg70-envelope'],
  ])('%s', (_name, envelope, kind, reason) => {
    const result = classifyEnvelope(envelope as Record<string, unknown>);
    expect(result.kind).toBe(kind);
    expect(result.reason).toBe(reason);
  });

  it('prefers a record nested inside a found wrapper', () => {
    const envelope = { msgType: 70, status: 'signal', data: { type: 'envelope', body: offer } };
    expect(classifyEnvelope(envelope).payload).toEqual(offer);
  });
});
