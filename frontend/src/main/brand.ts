// The product's name, written the same in every language.
export const PRODUCT_NAME = "Parlavo";
