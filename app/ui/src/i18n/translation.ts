type PluralSuffix = "_one" | "_other";
type PluralBase<K> = K extends `${infer Base}${PluralSuffix}` ? Base : never;

/**
 * The shape a translation of the English texts `T` must have: every English key, nothing more,
 * nested groups alike. Plural forms are optional because languages differ in them (Chinese gives
 * the bare key or only "_other"); the resources test checks that each counted text has some form.
 * Keys listed in `EnglishOnly` may be left out.
 */
export type Translation<T, EnglishOnly extends string = never> = {
  [K in keyof T as K extends `${string}${PluralSuffix}` | EnglishOnly ? never : K]: T[K] extends string
    ? string
    : Translation<T[K]>;
} & {
  [
    K in keyof T as K extends `${string}${PluralSuffix}` ? K | PluralBase<K> : K extends EnglishOnly ? K : never
  ]?: string;
};
