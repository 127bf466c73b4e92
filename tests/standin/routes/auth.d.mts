import type { Accounts } from '../server.mjs'
export const SAMPLE_USER: Accounts['user']
export const SAMPLE_PASSWORD: string
export const SAMPLE_EMAIL_CODE: string
export function createAccounts(): Accounts
export function issueTokens(accounts: Accounts): { accessToken: string; refreshToken: string }
export function authRoutes(standin: unknown): unknown[]
