import type { Accounts } from '../server.mjs'
export const SAMPLE_USER: Accounts['user']
export const SAMPLE_PASSWORD: string
export const SAMPLE_EMAIL_CODE: string
export const SECOND_USER: Accounts['user']
export const SECOND_PASSWORD: string
export function createAccounts(): Accounts
export function holderOf(accounts: Accounts, token: string): Accounts['user']
export function issueTokens(accounts: Accounts, username?: string): { accessToken: string; refreshToken: string }
export function authRoutes(standin: unknown): unknown[]
